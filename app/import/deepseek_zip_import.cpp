/*
 * Lists the conversations of a DeepSeek archive and imports a chosen one. Listing goes through the
 * archive's entries three times: index files first, since they lend titles, pins and times to what
 * follows, then session files, then conversation lists. An id already listed is not listed again,
 * so a session file wins over a list. Importing reads the session's object, gathers citations and
 * attachments while its messages are parsed, stores the files by content and then writes the rows
 * in one transaction. The queue of files and the count of missing ones are shared between parsing
 * and storing.
 */
#include "import/deepseek_zip_import.h"
#include "data/models/device_counter.h"

#include "ai/ai_citation.h"
#include "ai/citation_codec.h"
#include "base/clock.h"
#include "base/event_loop_yield.h"
#include "base/run_in_background.h"
#include "core/database.h"
#include "data/models/conversation.h"
#include "data/models/device_counter.h"
#include "data/store/message_times.h"
#include "data/store/outside_stamps.h"
#include "data/store/store_schema.h"
#include "import/deepseek_json_importer.h"
#include "import/deepseek_mapping.h"
#include "import/import_format_error.h"
#include "import/import_time.h"
#include "import/imported_files.h"
#include "import/zip_json.h"
#include "platform/app_paths.h"
#include "text/import_text.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

const QString kUntitled = QStringLiteral("未命名会话");
const QString kNoSession = QStringLiteral("未找到可读取的 DeepSeek 会话。请选择 DeepSeek 导出的数据 ZIP。");

// The value as text; empty when it is absent or null.
QString textOf(const JsonTree::Value& value)
{
    return value.present() ? value.text() : QString();
}

// "a/b/c.json" gives "a/b". An entry at the top of the archive gives an empty folder, which
// importSession takes as having no prefix.
QString folderOf(const QString& entryName)
{
    const qsizetype slash = entryName.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : entryName.left(slash);
}

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole name comes back.
QString lastComponent(const QString& entryName)
{
    return entryName.mid(entryName.lastIndexOf(QLatin1Char('/')) + 1);
}

// Cuts at the last dot: "a.b.json" gives "a.b". A dot in first place is not an extension, so
// ".json" stays whole and the result is not empty.
QString withoutExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? fileName : fileName.left(dot);
}

// Strict on purpose of type: a number 1 or the text "true" does not count as true.
bool isTrue(const JsonTree::Value& value)
{
    return value.isBool() && value.boolean();
}

// Values the archive's index files hold for a conversation id.
struct IndexEntries {
    // Kept next to byId because its values were read from these trees.
    std::vector<std::shared_ptr<const JsonTree>> trees;
    QHash<QString, JsonTree::Value> byId;

    // An id the index does not know gives an empty value, so callers go on to their next source
    // without a separate check.
    JsonTree::Value get(const QString& id, std::string_view key) const
    {
        const auto it = byId.constFind(id);
        return it == byId.constEnd() ? JsonTree::Value() : it->get(key);
    }
};

// The index's title goes before the conversation's own. Both are trimmed first, so a title of
// blanks counts as none and the next source is tried.
QString titleFor(const IndexEntries& index, const QString& sourceId, const JsonTree::Value& own)
{
    QString title = trimText(textOf(index.get(sourceId, "title")));
    if (title.isEmpty())
        title = trimText(textOf(own.get("title")));
    return title.isEmpty() ? kUntitled : title;
}

// The order is the reverse of titleFor: the conversation's own "pinned" decides when it is there,
// even as false or as something other than a boolean, and the index is asked when it is absent or
// null.
bool pinnedFor(const IndexEntries& index, const QString& sourceId, const JsonTree::Value& own)
{
    const JsonTree::Value pinned = own.get("pinned");
    return isTrue(pinned.present() ? pinned : index.get(sourceId, "pinned"));
}

// Everything a session's messages collect while they are parsed.
struct SessionFiles {
    // Empty when nothing can be stored; the queue is then still filled, and its files end up
    // counted as missing.
    QString attachmentFolder;
    // Target path to bytes; an empty value when an equal file is stored already.
    std::map<QString, QByteArray> queue;
    // Grows in two places: for references with no entry in the archive, and for queued files that
    // could not be written.
    int missing = 0;
};

} // namespace

// The id depends on nothing but the source id, which is how a second import is recognised.
// Changing the namespace or the prefix would give known sessions new ids, and they would be
// imported a second time.
QString DeepSeekZipImport::conversationIdFor(const QString& sourceId)
{
    static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    return QUuid::createUuidV5(urlNamespace, QStringLiteral("deepseek-session:") + sourceId)
        .toString(QUuid::WithoutBraces);
}

// An empty "messages" array is a result too, "[]" with count 0; nullopt is kept for an object with
// neither member. When both are there, "messages" is used and the mapping is not walked.
std::optional<DeepSeekZipImport::RawMessages> DeepSeekZipImport::_extractRawMessages(
    const JsonTree::Value& conversation)
{
    const JsonTree::Value messages = conversation.get("messages");
    if (messages.isArray())
        return RawMessages { messages.toJson(), int(messages.size()) };
    const JsonTree::Value mapping = conversation.get("mapping");
    if (mapping.isObject()) {
        RawMessages raw;
        raw.json = linearizeDeepSeekMappingJson(mapping, &raw.count);
        return raw;
    }
    return std::nullopt;
}

QCoro::Task<DeepSeekZipImport> DeepSeekZipImport::open(QByteArray bytes)
{
    std::shared_ptr<ImportZipArchive> archive = ImportZipArchive::open(std::move(bytes));
    auto opening = open(std::move(archive));
    DeepSeekZipImport result = co_await std::move(opening);
    co_return result;
}

// Fills a local result and returns it at the end. Failures of single entries are caught inside the
// loops, so one damaged file costs its own sessions and not the listing.
QCoro::Task<DeepSeekZipImport> DeepSeekZipImport::open(std::shared_ptr<ImportZipArchive> archive)
{
    DeepSeekZipImport result;
    result.archive_ = archive;

    IndexEntries index;
    for (const ImportZipArchive::Entry& entry : archive->entries()) {
        // Matched on the last component in lower case, so an index is found in whichever folder
        // the export put it.
        const QString last = lastComponent(entry.name).toLower();
        if (last != QLatin1String("chat_session_index.json")
            && last != QLatin1String("conversations_index.json"))
            continue;
        try {
            auto decoding = ZipJson::decodeOffThread(archive, entry);
            const std::shared_ptr<const JsonTree> tree = co_await std::move(decoding);
            for (const JsonTree::Value& element : tree->root().elements()) {
                if (!element.isObject())
                    continue;
                const QString id = textOf(element.get("id"));
                // A later index entry replaces an earlier one with the same id.
                if (!id.isEmpty())
                    index.byId.insert(id, element);
            }
            index.trees.push_back(std::move(tree));
        } catch (...) {
            // An index only supplies titles and times; the sessions stand without it.
        }
    }

    // Conversation ids taken so far. The first session with an id stays and later ones are dropped
    // without counting as unreadable.
    QSet<QString> listed;
    const auto add = [&](DeepSeekZipSession session) {
        if (listed.contains(session.conversationId))
            return;
        listed.insert(session.conversationId);
        result.sessions_.append(std::move(session));
    };

    // The file must lie directly in the folder: "x/chat_sessions/a.json" matches,
    // "chat_sessions/b/a.json" does not.
    static const QRegularExpression sessionFile(
        QStringLiteral("^(.*/)?chat_sessions/[^/]+\\.json$"), QRegularExpression::CaseInsensitiveOption);
    for (const ImportZipArchive::Entry& entry : archive->entries()) {
        if (!sessionFile.match(entry.name).hasMatch())
            continue;
        // Gives the event loop a turn before the first file and again whenever listed and
        // unreadable sessions together reach a multiple of 8, so a large archive does not hold up
        // the window.
        if ((result.sessions_.size() + result.unreadableCount_) % 8 == 0) {
            auto pause = yieldToEventLoop();
            co_await std::move(pause);
        }
        try {
            auto decoding = ZipJson::decodeOffThread(archive, entry);
            const std::shared_ptr<const JsonTree> tree = co_await std::move(decoding);
            const JsonTree::Value file = tree->root();
            // Thrown to reach the handler below, where the file counts as one unreadable session
            // and the loop goes on.
            if (!file.isObject())
                throw ImportFormatError(entry.name);
            QString sourceId = trimText(textOf(file.get("id")));
            // "chat_sessions/abc.json" without an id of its own becomes "abc", which is the same
            // at the next import.
            if (sourceId.isEmpty())
                sourceId = withoutExtension(lastComponent(entry.name));
            // Only counted here: the file is read again when the session is imported.
            std::optional<int> messageCount;
            if (const JsonTree::Value list = file.get("messages"); list.isArray())
                messageCount = int(list.size());
            else if (const std::optional<RawMessages> messages = _extractRawMessages(file))
                messageCount = messages->count;
            // This tests whether a count was found, not whether it is zero: a session with an
            // empty message list is listed.
            if (sourceId.isEmpty() || !messageCount) {
                ++result.unreadableCount_;
                continue;
            }
            DeepSeekZipSession session;
            session.sourceId = sourceId;
            session.conversationId = conversationIdFor(sourceId);
            session.title = titleFor(index, sourceId, file);
            session.messageCount = *messageCount;
            // The session's own time goes before the index's. The update time falls back once more
            // to the insertion time, and both may stay unset.
            session.insertedAt = ZipJson::time(file.get("inserted_at"));
            if (!session.insertedAt)
                session.insertedAt = ZipJson::time(index.get(sourceId, "inserted_at"));
            session.updatedAt = ZipJson::time(file.get("updated_at"));
            if (!session.updatedAt)
                session.updatedAt = ZipJson::time(index.get(sourceId, "updated_at"));
            if (!session.updatedAt)
                session.updatedAt = session.insertedAt;
            session.pinned = pinnedFor(index, sourceId, file);
            // The folder is where importSession starts looking for attachments, and the entry is
            // what conversationObject reads again. The session's raw tree stays empty here, so
            // listing does not hold the text of every session file.
            session.folder = folderOf(entry.name);
            session.entry = entry;
            add(std::move(session));
        } catch (...) {
            ++result.unreadableCount_;
        }
    }

    static const QRegularExpression conversationList(
        QStringLiteral("^(.*/)?conversations\\.json$"), QRegularExpression::CaseInsensitiveOption);
    for (const ImportZipArchive::Entry& entry : archive->entries()) {
        if (!conversationList.match(entry.name).hasMatch())
            continue;
        // Declared outside the try block so that the tree outlives it: the list and the elements
        // taken from it are used further down.
        std::shared_ptr<const JsonTree> tree;
        JsonTree::Value list;
        try {
            auto decoding = ZipJson::decodeOffThread(archive, entry);
            tree = co_await std::move(decoding);
            list = tree->root();
            // The file is either the array itself or an object holding it under "conversations".
            // An object without that member fails the array test below.
            if (list.isObject())
                list = list.get("conversations");
        } catch (...) {
            // An entry that does not decode counts as unreadable below.
        }
        // The whole file counts once, since how many conversations it held cannot be told.
        if (!list.isArray()) {
            ++result.unreadableCount_;
            continue;
        }
        const std::vector<JsonTree::Value> elements = list.elements();
        for (size_t j = 0; j < elements.size(); ++j) {
            if (j % 8 == 0) {
                auto pause = yieldToEventLoop();
                co_await std::move(pause);
            }
            const JsonTree::Value element = elements[j];
            try {
                if (!element.isObject()) {
                    ++result.unreadableCount_;
                    continue;
                }
                QString sourceId = trimText(textOf(element.get("id")));
                // The position stands in for a missing id: the element at index 3 becomes
                // "conv-3", the same again when the same archive is opened later.
                if (sourceId.isEmpty())
                    sourceId = QStringLiteral("conv-") + QString::number(j);
                const std::optional<RawMessages> messages = _extractRawMessages(element);
                if (!messages) {
                    ++result.unreadableCount_;
                    continue;
                }
                DeepSeekZipSession session;
                session.sourceId = sourceId;
                session.conversationId = conversationIdFor(sourceId);
                // Checked here as well as in add, so that a conversation known from a session file
                // is not serialised and parsed again for nothing.
                if (listed.contains(session.conversationId))
                    continue;
                session.title = titleFor(index, sourceId, element);
                session.messageCount = messages->count;
                session.insertedAt = ZipJson::time(element.get("inserted_at"));
                // List elements may carry "created_at" instead; it is tried before the index,
                // being the conversation's own.
                if (!session.insertedAt)
                    session.insertedAt = ZipJson::time(element.get("created_at"));
                if (!session.insertedAt)
                    session.insertedAt = ZipJson::time(index.get(sourceId, "inserted_at"));
                session.updatedAt = ZipJson::time(element.get("updated_at"));
                if (!session.updatedAt)
                    session.updatedAt = ZipJson::time(index.get(sourceId, "updated_at"));
                if (!session.updatedAt)
                    session.updatedAt = session.insertedAt;
                session.pinned = pinnedFor(index, sourceId, element);
                session.folder = folderOf(entry.name);
                // The rebuilt object holds the resolved id and title and the messages as an array.
                // conversationObject can return it as it is, which is why no entry is set for a
                // session from a list.
                session.raw
                    = JsonTree::parse(ZipJson::withMembers(element, sourceId, session.title, messages->json));
                add(std::move(session));
            } catch (...) {
                ++result.unreadableCount_;
            }
        }
    }

    // Reached also when sessions were found but none could be read, in which case the unreadable
    // count is lost with the result.
    if (result.sessions_.isEmpty())
        throw ImportFormatError(kNoSession);
    // A session without a time counts as 0, the start of 1970, and so comes after those dated
    // later. The sort is stable, so equal times keep the order of listing.
    std::stable_sort(result.sessions_.begin(), result.sessions_.end(),
        [](const DeepSeekZipSession& a, const DeepSeekZipSession& b) {
            const qint64 left = a.updatedAt ? a.updatedAt->toMSecsSinceEpoch() : 0;
            const qint64 right = b.updatedAt ? b.updatedAt->toMSecsSinceEpoch() : 0;
            return left > right;
        });
    co_return result;
}

// Takes the tree kept with the session or else decodes its entry again, then makes sure that
// "messages" is an array. The tree comes back unchanged when it already is one.
QCoro::Task<std::shared_ptr<const JsonTree>> DeepSeekZipImport::conversationObject(
    DeepSeekZipSession session) const
{
    std::shared_ptr<const JsonTree> tree = session.raw;
    if (!tree) {
        // With neither a raw tree nor an entry there is nothing to read from, so the error names
        // the session by its title.
        if (!session.entry)
            throw ImportFormatError(
                QStringLiteral("会话「") + session.title + QStringLiteral("」没有可读取的文件"));
        auto decoding = ZipJson::decodeOffThread(archive_, *session.entry);
        tree = co_await std::move(decoding);
    }
    const JsonTree::Value object = tree->root();
    if (!object.isObject())
        throw ImportFormatError(session.entry ? session.entry->name + QStringLiteral(" 不是 JSON 对象")
                                              : QStringLiteral("会话不是 JSON 对象"));
    if (object.get("messages").isArray())
        co_return tree;
    // Putting a long conversation's messages in order and reading them again takes as long as
    // the first reading: off the window's thread too. The tree is only read.
    auto rebuilding = runInBackground<std::shared_ptr<const JsonTree>>([tree] {
        // The lambda holds its own reference to the tree, so the tree lives as long as the
        // background work needs it.
        const JsonTree::Value read = tree->root();
        // With neither "messages" nor a mapping the object gets "[]", so callers can count on an
        // array. Id and title are passed as nullopt because nothing replaces them here.
        const std::optional<RawMessages> messages = _extractRawMessages(read);
        return JsonTree::parse(ZipJson::withMembers(
            read, std::nullopt, std::nullopt, messages ? messages->json : QByteArray("[]")));
    });
    co_return co_await std::move(rebuilding);
}

QCoro::Task<DeepSeekZipImport::ImportSessionResult> DeepSeekZipImport::importSession(
    std::shared_ptr<Database> database, DeepSeekZipSession session) const
{
    // Stays empty when the documents folder cannot be had, which the other overload takes as no
    // place to store files.
    QString folder;
    try {
        folder = AppPaths::documentsDir() + QStringLiteral("/deepseek_imports");
    } catch (...) {
        // Without a documents folder the records still name the usual place; nothing is written.
    }
    auto importing = importSession(std::move(database), std::move(session), folder);
    const ImportSessionResult result = co_await std::move(importing);
    co_return result;
}

// Runs in a fixed order: look for the conversation, read and parse the session, store the files,
// write the rows. The object must outlive the task, since the task reaches the archive through it.
QCoro::Task<DeepSeekZipImport::ImportSessionResult> DeepSeekZipImport::importSession(
    std::shared_ptr<Database> database, DeepSeekZipSession session, QString attachmentFolder) const
{
    const QString conversationId = session.conversationId;
    // An early look that spares reading the archive for a known session. The tables are made first
    // so that the query also works on a database without them. The transaction repeats the look,
    // because the conversation may have arrived during the awaits in between.
    auto checking = database->run([conversationId](SqlExecutor& sql) {
        StoreSchema::ensureConversationTables(sql);
        StoreSchema::ensureMessageTables(sql);
        return !sql.rawQuery(
                       QStringLiteral("SELECT 1 FROM conversations WHERE id = ? LIMIT 1"), { conversationId })
                    .isEmpty();
    });
    if (co_await std::move(checking))
        co_return ImportSessionResult {};

    auto reading = conversationObject(session);
    const std::shared_ptr<const JsonTree> tree = co_await std::move(reading);

    SessionFiles files;
    files.attachmentFolder = attachmentFolder;
    const QString recordFolder
        = attachmentFolder.isEmpty() ? QStringLiteral("/documents/deepseek_imports") : attachmentFolder;

    // The archive folder that export paths start from, with its slash. "export/chat_sessions" has
    // 20 characters, and taking off the 13 of "chat_sessions" leaves "export/". A list in "export"
    // gives "export/" too, and a session at the top gives nothing.
    QString prefix;
    if (session.folder.isEmpty() || session.folder == QLatin1String("chat_sessions"))
        prefix.clear();
    else if (session.folder.endsWith(QLatin1String("/chat_sessions")))
        prefix = session.folder.left(session.folder.size() - qsizetype(qstrlen("chat_sessions")));
    else
        prefix = session.folder + QLatin1Char('/');

    ImportZipArchive& archive = *archive_;
    // How often a message id was handed out within this session; transform numbers repeats by it.
    QHash<QString, int> idUses;
    // Finds one referenced file in the archive, queues its bytes under a name made from its
    // content and adds the attachment record. Nothing is written to disk here. A file that is not
    // found puts its name in the missing list and adds no record.
    const auto takeFile
        = [&](const JsonTree::Value& file, QList<MessageAttachment>& attachments, QStringList& missing) {
              const JsonTree::Value fileName = file.get("file_name");
              const QString name = fileName.present() ? fileName.text() : QStringLiteral("附件");
              const ImportZipArchive::Entry* entry = nullptr;
              const JsonTree::Value exportPath = file.get("export_path");
              // Tried from the nearest place outwards. For "files/a.png" in a session from
              // "export/chat_sessions" that is "export/chat_sessions/files/a.png", then
              // "export/files/a.png", then "files/a.png".
              if (exportPath.isString() && !exportPath.string().empty()) {
                  const QString path = exportPath.toQString();
                  if (!session.folder.isEmpty())
                      entry = archive.find(session.folder + QLatin1Char('/') + path);
                  if (!entry)
                      entry = archive.find(prefix + path);
                  if (!entry)
                      entry = archive.find(path);
              }
              if (!entry) {
                  missing.append(name);
                  return;
              }
              // "Photo.PNG" gives ".png". An ending with other characters or more than ten of them
              // is dropped, so nothing else from the entry's name gets into the stored path.
              static const QRegularExpression extensionPattern(QStringLiteral("^\\.[a-z0-9]{1,10}$"));
              const QString last = lastComponent(entry->name);
              const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
              QString extension = dot < 0 ? QString() : last.mid(dot).toLower();
              if (!extensionPattern.match(extension).hasMatch())
                  extension.clear();
              // A damaged entry fails the import here, before any attachment or row has been
              // written.
              QByteArray bytes = archive.read(*entry);
              // The name is the SHA-256 of the bytes, so equal files with the same extension meet
              // at one target, across messages and across sessions.
              const QString digest
                  = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
              const QString target = recordFolder + QLatin1Char('/') + digest + extension;
              if (!files.queue.count(target)) {
                  // An equal file stored by an earlier import needs no second copy in memory.
                  const QFileInfo existing(target);
                  // Comparing sizes is enough to find a damaged copy, since the name already
                  // stands for the content.
                  if (!attachmentFolder.isEmpty() && existing.isFile() && existing.size() == bytes.size())
                      bytes.clear();
                  files.queue.emplace(target, std::move(bytes));
              }
              static const QStringList imageExtensions { QStringLiteral(".webp"), QStringLiteral(".png"),
                  QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".gif") };
              // Either sign is enough: the flag in the archive or the extension of the stored
              // entry.
              const bool image = isTrue(file.get("is_image")) || imageExtensions.contains(extension);
              const JsonTree::Value mime = file.get("mime_type");
              // The record is made before the file is written. If the writing fails later, the
              // record stays and the file counts as missing.
              attachments.append(MessageAttachment(image ? QStringLiteral("image") : QStringLiteral("file"),
                  target, name, mime.present() ? std::optional<QString>(mime.text()) : std::nullopt, target));
          };

    // Called by the importer with a message's JSON and its parsed form. It reads citations and
    // files from the JSON and returns a copy with new id, conversation, content and attachments;
    // what is not in the changes stays as parsed.
    const auto transform = [&](const JsonTree::Value& raw, const ChatMessage& parsed) -> ChatMessage {
        QList<AiCitation> citations;
        QSet<QString> urls;
        // Adds a web source once per message, the first mention of an address deciding its title
        // and snippet. Addresses that are malformed, have no host part or use a scheme other than
        // http and https are left out.
        const auto addCitation = [&](const JsonTree::Value& value) {
            if (!value.isObject())
                return;
            const QString url = trimText(textOf(value.get("url")));
            if (url.isEmpty() || urls.contains(url))
                return;
            const QUrl parsedUrl(url, QUrl::StrictMode);
            const QString scheme = parsedUrl.scheme().toLower();
            if (!parsedUrl.isValid() || parsedUrl.authority().isEmpty()
                || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
                return;
            urls.insert(url);
            AiCitation citation;
            const JsonTree::Value title = value.get("title");
            // A source without a title is shown by its host name.
            citation.title = title.present() ? title.text() : parsedUrl.host();
            citation.url = url;
            const JsonTree::Value snippet = value.get("snippet");
            if (snippet.present())
                citation.snippet = snippet.text();
            citations.append(citation);
        };

        QList<MessageAttachment> attachments;
        QStringList missing;
        for (const JsonTree::Value& fragment : raw.get("fragments").elements()) {
            if (!fragment.isObject())
                continue;
            // A fragment can be a source itself or list sources under "results"; both go through
            // the same duplicate check.
            addCitation(fragment);
            for (const JsonTree::Value& result : fragment.get("results").elements())
                addCitation(result);
            for (const JsonTree::Value& file : fragment.get("files").elements()) {
                if (file.isObject())
                    takeFile(file, attachments, missing);
            }
        }
        files.missing += int(missing.size());

        QStringList pieces;
        // Empty content is not added, so a message with nothing but missing files does not start
        // with blank lines.
        if (!parsed.content().isEmpty())
            pieces.append(parsed.content());
        for (const QString& name : missing)
            pieces.append(QStringLiteral("附件未包含在导出包中：") + name);
        // The citations travel inside the content text, so this must come after the pieces are
        // joined.
        const QString content = CitationCodec::encode(pieces.join(QStringLiteral("\n\n")), citations);

        // Prefixed with the conversation id, so the same message id in two sessions does not
        // clash. Repeats within a session are numbered: "c/7", "c/7#1", "c/7#2". Without that they
        // would replace one another when stored.
        QString id = conversationId + QLatin1Char('/') + parsed.id();
        const int uses = idUses.value(id, 0);
        idUses.insert(id, uses + 1);
        if (uses > 0)
            id += QLatin1Char('#') + QString::number(uses);

        ChatMessage::Changes changes;
        changes.id = id;
        changes.conversationId = conversationId;
        changes.content = content;
        changes.attachments = attachments;
        return parsed.copyWith(changes);
    };

    DeepSeekJsonImporter importer;
    DeepSeekJsonImporter::ConversationOptions options;
    // A session without messages is imported as well, as a conversation with no message rows.
    options.allowEmpty = true;
    options.transformMessage = transform;
    const DeepSeekImportResult parsed = importer.parseConversation(tree->root(), options);

    // Files go first: a transaction that then finds the conversation already there leaves
    // them behind, but they are shared by content anyway.
    if (!files.queue.empty()) {
        // Checked again after the folder was made, because making it can fail. Without a folder
        // each queued file counts as missing and the import goes on.
        bool folderReady = !attachmentFolder.isEmpty();
        if (folderReady)
            folderReady = QFileInfo(AppPaths::ensureDir(attachmentFolder)).isDir();
        // Copies cut short by an earlier import that was killed mid-write are never used.
        if (folderReady)
            sweepStaleImportedFiles(attachmentFolder, QDateTime::currentDateTimeUtc().addSecs(-3600));
        for (const auto& [target, bytes] : files.queue) {
            if (!folderReady) {
                ++files.missing;
                continue;
            }
            // Looked at again because the file may have changed since it was queued. Empty bytes
            // mean that an equal copy was found then, so any file there is accepted; otherwise the
            // size must match.
            const QFileInfo existing(target);
            if (existing.isFile() && (bytes.isEmpty() || existing.size() == bytes.size()))
                continue;
            // A stored file of another length under a content name is a damaged copy.
            if (existing.exists())
                QFile::remove(target);
            // A failed write does not end the import, since the conversation is worth having
            // without the file.
            if (!writeImportedFile(target, bytes))
                ++files.missing;
        }
    }

    Conversation::Fields c;
    c.id = conversationId;
    c.title = session.title;
    // Created here and now: a deletion log passes by a conversation made after its tombstone,
    // and one deleted and then imported again is such a conversation. Dated by the source, the
    // next replay would delete the new import again. The source's times still order the list.
    c.createdAt = Clock::instance().nowUtc();
    c.restoredAt = c.createdAt;
    // The session's time is used first, then that of the first parsed message unless it is the
    // marker for an unknown time, then the time of this import.
    if (session.updatedAt)
        c.updatedAt = *session.updatedAt;
    else if (!parsed.messages.isEmpty()
        && parsed.messages.first().createdAt().toMSecsSinceEpoch() != ImportTime::kUnknownMs)
        c.updatedAt = parsed.messages.first().createdAt();
    else
        c.updatedAt = c.createdAt;
    c.pinned = session.pinned;
    const Conversation conversation(std::move(c));

    // The session's rows are a write of this device: no deletion made before (of this session
    // imported earlier) has seen them. One counter for all of them, as one import.
    std::optional<VectorClock> stamp;
    // Without a known device no stamp is made, and the messages keep the version vectors they were
    // parsed with.
    if (const std::optional<QString> device = DeviceCounter::instance().deviceOf(database->path()))
        stamp = VectorClock().tick(*device);
    QList<ChatMessage> messages;
    messages.reserve(parsed.messages.size());
    for (const ChatMessage& message : parsed.messages)
        messages.append(
            stamp ? message.copyWith({ .versionVector = message.versionVector().merge(*stamp) }) : message);
    // Read once before the transaction, so that the bound and the arrival of the messages are
    // reckoned from the same moment.
    const qint64 nowMs = Clock::instance().nowMs();
    // Everything is captured by value, as the work does not run in this coroutine. Returning false
    // means that the conversation exists and no row was inserted.
    auto writing = database->transaction([conversationId, conversation, messages, nowMs](SqlExecutor& sql) {
        StoreSchema::ensureConversationTables(sql);
        StoreSchema::ensureMessageTables(sql);
        if (!sql.rawQuery(
                    QStringLiteral("SELECT 1 FROM conversations WHERE id = ? LIMIT 1"), { conversationId })
                 .isEmpty())
            return false;
        // The archive's times are from elsewhere: held as a merge holds them, the messages past
        // the bound stored last in the order of their times, each at a time of its own.
        const qint64 latest = OutsideStamps::mergeBound(sql, nowMs);
        sql.insert(QStringLiteral("conversations"), OutsideStamps::held(conversation, latest).toRow(),
            ConflictAlgorithm::replace);
        // The order comes from storingOrder and not from the list, so i is an index into messages
        // and must not be taken as the storing position.
        for (const qsizetype i : MessageTimes::storingOrder(messages, latest))
            sql.insert(QStringLiteral("chat_messages"),
                MessageTimes::arrived(sql, messages[i], nowMs, latest, std::nullopt).toRow(),
                ConflictAlgorithm::replace);
        return true;
    });
    const bool imported = co_await std::move(writing);
    // A session that was not imported reports no missing files, even if some were counted on the
    // way.
    co_return ImportSessionResult { imported, imported ? files.missing : 0 };
}
