/*
 * Turns an archive into a list of conversations and copies their attachments below filesDir,
 * without touching a database. Both public entries hand parse a function that opens the archive;
 * parse awaits run and, when anything is thrown, removes what the pass wrote and returns the error
 * as text. The pass record shared by the two is what makes that possible, so a file or folder
 * created in run has to be entered there. When the sessions found give no conversation, the
 * archive is read once more through DeepSeekZipImport, which knows further layouts.
 */
#include "import/deepseek_zip_importer.h"

#include "base/error_text.h"
#include "base/event_loop_yield.h"
#include "core/files/safe_paths.h"
#include "import/deepseek_json_importer.h"
#include "import/deepseek_zip_import.h"
#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "import/import_time.h"
#include "import/imported_files.h"
#include "import/zip_json.h"
#include "import/zip_read_ahead.h"
#include "platform/app_paths.h"
#include "text/import_text.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace {

// Used both as the messages' device id and as the device in their version vector, so the two
// agree.
const QString kZipImportDevice = QStringLiteral("zip-import");

QString textOf(const JsonTree::Value& value)
{
    return value.present() ? value.text() : QString();
}

// Both kinds of slash cut, whichever comes last, so a name written on Windows loses its folders
// too. Without any the cut is -1 and the whole name stays.
QString lastComponent(const QString& name)
{
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

// A name from the archive used as one path component: only its last component, and nothing
// when that addresses a folder or holds a NUL.
QString pathComponent(const QString& name)
{
    // "../../x.png" gives "x.png", while "a/.." gives ".." and is refused.
    const QString last = lastComponent(name);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")
        || last.contains(QChar(0)))
        return {};
    return last;
}

// An array member that must be an array when it is there at all.
std::vector<JsonTree::Value> arrayMember(
    const JsonTree::Value& object, std::string_view key, const QString& where)
{
    // Absent and null both give an empty list. Any other kind throws, and in run that refuses the
    // whole archive.
    const JsonTree::Value value = object.get(key);
    if (!value.present())
        return {};
    if (!value.isArray())
        throw ImportFormatError(where + QStringLiteral(" 中的 ")
            + QString::fromLatin1(key.data(), qsizetype(key.size())) + QStringLiteral(" 不是数组"));
    return value.elements();
}

// The id of a message that the archive names none for, from what the archive says of it, so
// that the same archive imported again gives it the same id; equal messages are told apart by
// the numbering of repeats.
QString untitledMessageId(const QString& sessionId, const JsonTree::Value& raw, const QString& content)
{
    // Made from the time as the archive writes it, not from the one borrowed from a neighbouring
    // message.
    return importStableHash(sessionId + QLatin1Char('|') + textOf(raw.get("role")) + QLatin1Char('|')
        + textOf(raw.get("inserted_at")) + QLatin1Char('|') + content);
}

// The sizes are compared first, so a file of another length is not read. A file that cannot be
// opened counts as different.
bool sameContent(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == bytes;
}

} // namespace

// What one pass wrote, so that a failed pass can take it back.
struct DeepSeekZipImporter::Pass {
    // Holds what this pass created and nothing it merely found, so that taking it back leaves
    // earlier imports whole.
    QStringList files;
    QStringList folders;
};

DeepSeekZipImporter::DeepSeekZipImporter(QString filesDir)
    : filesDir_(std::move(filesDir))
{
}

QCoro::Task<ZipImportResult> DeepSeekZipImporter::parseBytes(QByteArray bytes) const
{
    // In memory there is no waiting for a disk, so reading ahead is switched off.
    auto parsing = parse([bytes] { return ImportZipArchive::open(bytes); }, false);
    ZipImportResult result = co_await std::move(parsing);
    co_return result;
}

QCoro::Task<ZipImportResult> DeepSeekZipImporter::parseFile(QString path) const
{
    auto parsing = parse([path] { return ImportZipArchive::openFile(path); }, true);
    ZipImportResult result = co_await std::move(parsing);
    co_return result;
}

// Failures do not leave this method as exceptions: they come back in the result's error.
QCoro::Task<ZipImportResult> DeepSeekZipImporter::parse(Opener open, bool onDisk) const
{
    Pass pass;
    // Must be asked before run, which may create the folder; afterwards it could not be told whose
    // it is.
    const bool freshFolder = !QFileInfo::exists(filesDir_);
    std::exception_ptr failure;
    try {
        auto running = run(std::move(open), onDisk, &pass);
        ZipImportResult result = co_await std::move(running);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // A refused archive leaves nothing behind, not even the files copied before the refusal.
    for (const QString& file : std::as_const(pass.files))
        QFile::remove(file);
    // Files are gone by now, and the folders follow in reverse order of creation. rmdir removes
    // nothing but empty folders, so one that holds something else stays.
    for (auto folder = pass.folders.crbegin(); folder != pass.folders.crend(); ++folder)
        QDir().rmdir(*folder);
    if (freshFolder)
        QDir().rmdir(filesDir_);
    ZipImportResult result;
    result.error = QStringLiteral("解析 ZIP 失败：") + errorText(failure);
    co_return result;
}

// Works in stages: find the index, list the sessions, match each to its entry, then read them one
// after another. An exception at any point goes up to parse.
QCoro::Task<ZipImportResult> DeepSeekZipImporter::run(Opener open, bool onDisk, Pass* pass) const
{
    // Opened here rather than by the callers, so that a refused archive is handled by parse like
    // any other failure.
    const std::shared_ptr<ImportZipArchive> archive = open();

    // An index at the top of the archive goes first, otherwise the first one in any folder, in any
    // letter case.
    const ImportZipArchive::Entry* index = archive->find(QStringLiteral("chat_session_index.json"));
    if (!index) {
        for (const ImportZipArchive::Entry& entry : archive->entries()) {
            if (lastComponent(entry.name).toLower() == QLatin1String("chat_session_index.json")) {
                index = &entry;
                break;
            }
        }
    }
    // "export/chat_session_index.json" gives "export/". Session files and attachments are looked
    // up below it first and then from the top of the archive.
    QString prefix;
    if (index && index->name.contains(QLatin1Char('/')))
        prefix = index->name.left(index->name.lastIndexOf(QLatin1Char('/')) + 1);

    struct SessionRef {
        JsonTree::Value listed; // the index's object, when there is an index
        QString id;
        // Points into the archive's own entries and is good for as long as the archive is held;
        // null when the session has no file.
        const ImportZipArchive::Entry* entry = nullptr;
    };
    std::vector<SessionRef> sessions;
    // Declared out here because the listed values of the sessions come from this tree and are read
    // until the last session is done.
    std::shared_ptr<const JsonTree> indexTree;
    if (index) {
        auto decoding = ZipJson::decodeOffThread(archive, *index);
        indexTree = co_await std::move(decoding);
        for (const JsonTree::Value& element : indexTree->root().elements()) {
            // An object without an id is still listed and passed over in the reading loop.
            if (element.isObject())
                sessions.push_back({ element, textOf(element.get("id")), nullptr });
        }
    }
    // Without an index, or with one that lists no objects, the session files speak for themselves
    // and their names give the ids.
    if (sessions.empty()) {
        static const QRegularExpression sessionFile(
            QStringLiteral("^(.*/)?chat_sessions/[^/]+\\.json$"), QRegularExpression::CaseInsensitiveOption);
        for (const ImportZipArchive::Entry& entry : archive->entries()) {
            if (sessionFile.match(entry.name).hasMatch() && !entry.name.contains(QLatin1String("_files/"))) {
                QString id = lastComponent(entry.name);
                id.chop(5); // ".json"
                sessions.push_back({ {}, id, &entry });
            }
        }
    }

    // Each session's file, found before any is read, so that a file on disk can be read ahead.
    for (SessionRef& ref : sessions) {
        // Sessions listed from the files have their entry already.
        if (ref.entry || ref.id.isEmpty())
            continue;
        ref.entry
            = archive->find(prefix + QStringLiteral("chat_sessions/") + ref.id + QStringLiteral(".json"));
        if (!ref.entry)
            ref.entry = archive->find(QStringLiteral("chat_sessions/") + ref.id + QStringLiteral(".json"));
    }
    // An archive on disk is read ahead: reading it waits on the system, and that wait can
    // overlap with writing. One in memory is read by a copy that gains nothing from it.
    std::unique_ptr<ZipReadAhead> readAhead;
    if (onDisk) {
        // Must take the same sessions in the same order as the reading loop, which asks for them
        // by a running number. If one filter changes, the other has to change with it, or sessions
        // would get each other's content.
        QStringList sessionEntries;
        for (const SessionRef& ref : sessions) {
            if (!ref.id.isEmpty() && ref.entry)
                sessionEntries.append(ref.entry->name);
        }
        if (!sessionEntries.isEmpty())
            readAhead = std::make_unique<ZipReadAhead>(archive, sessionEntries, prefix);
    }
    // What was read ahead for the session being imported (the caller's to take from).
    std::shared_ptr<ZipReadAhead::Session> ahead;

    const QString filesDir = filesDir_;
    // Copies one attachment into the session's folder and returns its record. A file that is not
    // in the archive or cannot be stored gives a record without a stored path and does not stop
    // the import; a failed read does.
    const auto copyFile = [&](const JsonTree::Value& file, const QString& sessionId) -> MessageAttachment {
        const QString exportPath = textOf(file.get("export_path"));
        const JsonTree::Value fileName = file.get("file_name");
        const QString name = fileName.present() ? fileName.text() : lastComponent(exportPath);
        static const QRegularExpression imageName(
            QStringLiteral("\\.(webp|png|jpg|jpeg)$"), QRegularExpression::CaseInsensitiveOption);
        const QString type = (file.get("is_image").isBool() && file.get("is_image").boolean())
                || imageName.match(name).hasMatch()
            ? QStringLiteral("image")
            : QStringLiteral("file");
        const JsonTree::Value mimeValue = file.get("mime_type");
        const std::optional<QString> mime
            = mimeValue.present() ? std::optional<QString>(mimeValue.text()) : std::nullopt;
        const QString component = pathComponent(name);
        // The record keeps the original name when no usable component can be made from it.
        const QString bare = component.isEmpty() ? name : component;
        const auto notCopied = [&] { return MessageAttachment(type, bare, name, mime); };

        const ImportZipArchive::Entry* entry = nullptr;
        if (!exportPath.isEmpty()) {
            entry = archive->find(prefix + exportPath);
            if (!entry)
                entry = archive->find(exportPath);
        }
        // The session id comes from the archive too, so it passes the same check before it names a
        // folder.
        const QString folderName = pathComponent(sessionId);
        if (!entry || component.isEmpty() || folderName.isEmpty() || filesDir.isEmpty())
            return notCopied();
        // Read before anything is written: a damaged or oversized entry refuses the whole
        // archive rather than leaving half a copy.
        QByteArray bytes;
        // A failure met while reading ahead is raised when the file is asked for, so one that no
        // message uses does no harm.
        if (ahead && ahead->failures.contains(entry->name))
            std::rethrow_exception(ahead->failures.value(entry->name));
        // A file read ahead is handed over once and let go as soon as it is written; a second
        // mention of it in the session reads it again.
        if (ahead && ahead->files.contains(entry->name))
            bytes = ahead->files.take(entry->name);
        else
            bytes = archive->read(*entry);

        const QString folder = QDir(filesDir).filePath(folderName);
        if (!QFileInfo(folder).isDir()) {
            AppPaths::ensureDir(folder);
            if (!QFileInfo(folder).isDir())
                return notCopied();
            // Entered only when it was made just now; a folder from an earlier import must survive
            // a failed pass.
            pass->folders.append(folder);
        }
        // Two different files of one session under one name each keep their own copy.
        const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
        // A dot in first place belongs to the stem, so ".profile" is numbered as ".profile (1)".
        const QString stem = dot > 0 ? component.left(dot) : component;
        const QString extension = dot > 0 ? component.mid(dot) : QString();
        QString target = QDir(folder).filePath(component);
        // Stops at a free name or at a file with the same bytes. If "a.png" holds something else,
        // "a (1).png" is tried, then "a (2).png". Importing again thus finds the earlier copies
        // instead of adding new ones.
        for (int n = 1; QFileInfo::exists(target) && !sameContent(target, bytes); ++n)
            target = QDir(folder).filePath(
                stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension);
        // The last gate before writing: the finished path itself must lie inside filesDir,
        // whatever the names were.
        if (!SafePaths::isInside(filesDir, target))
            return notCopied();
        // A file already there has equal content. It is not written and not entered in the pass,
        // so a failure later does not delete it.
        if (!QFileInfo::exists(target)) {
            if (!writeImportedFile(target, bytes))
                return notCopied();
            pass->files.append(target);
        }
        return MessageAttachment(type, target, name, mime, target);
    };

    // Every message carries the same vector: one shared copy rather than one each.
    const VectorClock importClock = VectorClock().tick(kZipImportDevice);
    ZipImportResult result;
    int done = 0;
    // Counts the sessions that have a file, unlike done, which counts them all; it has to match
    // the list given to the read-ahead.
    qsizetype taken = 0;
    for (const SessionRef& ref : sessions) {
        if (done++ % 8 == 0) {
            auto pause = yieldToEventLoop();
            co_await std::move(pause);
        }
        const QString sessionId = ref.id;
        const ImportZipArchive::Entry* entry = ref.entry;
        if (sessionId.isEmpty() || !entry)
            continue;
        std::shared_ptr<const JsonTree> tree;
        if (readAhead) {
            auto taking = readAhead->take(taken++);
            // Replaces the previous session's data, and copyFile sees the change because it
            // captures by reference.
            ahead = co_await std::move(taking);
            if (ahead->error)
                std::rethrow_exception(ahead->error);
            tree = ahead->tree;
        }
        // Nothing was read ahead, so the session is decoded here.
        if (!tree) {
            auto decoding = ZipJson::decodeOffThread(archive, *entry);
            tree = co_await std::move(decoding);
        }
        const JsonTree::Value file = tree->root();
        // Stops the whole import, as does a failed decode.
        if (!file.isObject())
            throw ImportFormatError(entry->name + QStringLiteral(" 不是 JSON 对象"));

        // A title that is present is kept even when it is empty; the index and then the default
        // text step in when it is absent or null.
        QString title = textOf(file.get("title"));
        if (!file.get("title").present())
            title = ref.listed.get("title").present() ? ref.listed.get("title").text()
                                                      : QStringLiteral("导入会话");
        const JsonTree::Value ownPinned = file.get("pinned");
        const JsonTree::Value pinned = ownPinned.present() ? ownPinned : ref.listed.get("pinned");

        ZipConversation conversation;
        conversation.sessionId = sessionId;
        conversation.title = title;
        conversation.pinned = pinned.isBool() && pinned.boolean();
        QHash<QString, int> idUses;
        // A message without a time follows the one before it in the file; see lastMs below.
        qint64 lastMs = ImportTime::kUnknownMs;
        for (const JsonTree::Value& raw : arrayMember(file, "messages", entry->name)) {
            if (!raw.isObject())
                continue;
            // Compared in upper case; anything that is neither assistant nor system, a missing
            // role included, becomes a user message.
            const QString role = textOf(raw.get("role")).toUpper();
            ChatMessage::Fields f;
            f.role = role == QLatin1String("ASSISTANT") ? MessageRole::assistant
                : role == QLatin1String("SYSTEM")       ? MessageRole::system
                                                        : MessageRole::user;
            // Never the clock of this run: the same archive imported again must give the same rows.
            if (const std::optional<qint64> own = _parseTime(raw.get("inserted_at")))
                lastMs = *own;
            // With times 1000, none, 3000 the messages get 1000, 1000 and 3000. Those before the
            // first known time get the marker for an unknown one.
            f.createdAt = QDateTime::fromMSecsSinceEpoch(lastMs, Qt::UTC);
            f.updatedAt = f.createdAt;
            QStringList pieces;
            for (const JsonTree::Value& fragment : arrayMember(raw, "fragments", entry->name)) {
                if (!fragment.isObject())
                    continue;
                const QString kind = textOf(fragment.get("type")).toUpper();
                // A file fragment gives attachments and no text, so its content is not looked at.
                if (kind == QLatin1String("FILE")) {
                    for (const JsonTree::Value& attached : arrayMember(fragment, "files", entry->name)) {
                        if (attached.isObject())
                            f.attachments.append(copyFile(attached, sessionId));
                    }
                    continue;
                }
                const QString text = _contentToString(fragment.get("content"));
                // Blank text is dropped before the wrapping below, which would otherwise leave
                // empty thinking blocks.
                if (trimText(text).isEmpty())
                    continue;
                if (kind == QLatin1String("THINK") || kind == QLatin1String("REASON"))
                    pieces.append(QStringLiteral("<thinking>\n") + text + QStringLiteral("\n</thinking>"));
                else
                    pieces.append(text);
            }
            f.content = trimText(pieces.join(QStringLiteral("\n\n")));
            // A message with neither text nor attachments is left out, but its time has already
            // been taken over for the next one.
            if (f.content.isEmpty() && f.attachments.isEmpty())
                continue;

            QString id = textOf(raw.get("id"));
            if (id.isEmpty())
                id = untitledMessageId(sessionId, raw, f.content);
            // Message 7 of session s1 becomes "zip-s1-7", and a repeat "zip-s1-7#1". The numbers
            // are given in file order, before the sorting below.
            id = QStringLiteral("zip-") + sessionId + QLatin1Char('-') + id;
            const int uses = idUses.value(id, 0);
            idUses.insert(id, uses + 1);
            if (uses > 0)
                id += QLatin1Char('#') + QString::number(uses);
            f.id = id;
            f.conversationId = sessionId;
            f.deviceId = kZipImportDevice;
            f.versionVector = importClock;
            conversation.messages.append(ChatMessage(std::move(f)));
        }
        if (conversation.messages.isEmpty())
            continue;
        // Stable, so messages with equal times, borrowed ones included, keep their order from the
        // file.
        std::stable_sort(conversation.messages.begin(), conversation.messages.end(),
            [](const ChatMessage& a, const ChatMessage& b) { return a.createdAt() < b.createdAt(); });
        result.conversations.append(std::move(conversation));
    }

    // Also taken when sessions were found but had nothing to show. No attachment has been copied
    // by then, since a copied file would have kept its message. If the fallback finds no session
    // it throws, and parse reports that.
    if (result.conversations.isEmpty()) {
        auto falling = fallback(archive);
        result.conversations = co_await std::move(falling);
    }
    if (result.conversations.isEmpty())
        result.error = QStringLiteral("ZIP 里没有识别到可导入的对话");
    co_return result;
}

// Gives text without copying attachments, since the importer gets no transform here. Message ids
// stay as the importer made them.
QCoro::Task<QList<ZipConversation>> DeepSeekZipImporter::fallback(std::shared_ptr<ImportZipArchive> archive)
{
    auto opening = DeepSeekZipImport::open(archive);
    const DeepSeekZipImport opened = co_await std::move(opening);
    QList<ZipConversation> conversations;
    DeepSeekJsonImporter importer;
    DeepSeekJsonImporter::ConversationOptions options;
    options.allowEmpty = true;
    for (const DeepSeekZipSession& session : opened.sessions()) {
        // A session file that keeps its messages as a "mapping" is put in order here too.
        auto reading = opened.conversationObject(session);
        const std::shared_ptr<const JsonTree> tree = co_await std::move(reading);
        const DeepSeekImportResult parsed = importer.parseConversation(tree->root(), options);
        // Empty sessions are passed over, so an archive of nothing else ends with the error text
        // set in run.
        if (parsed.messages.isEmpty())
            continue;
        ZipConversation conversation;
        conversation.sessionId = session.sourceId;
        conversation.title = session.title;
        conversation.pinned = session.pinned;
        conversation.messages.reserve(parsed.messages.size());
        ChatMessage::Changes changes;
        changes.conversationId = session.sourceId;
        for (const ChatMessage& message : parsed.messages)
            conversation.messages.append(message.copyWith(changes));
        conversations.append(std::move(conversation));
    }
    co_return conversations;
}

// Flattens content of any shape into text by calling itself on nested values. An array such as
// ["a", "", {"text": "b"}] gives "a" and "b" on two lines, the empty part dropped.
QString DeepSeekZipImporter::_contentToString(const JsonTree::Value& value)
{
    if (!value.exists())
        return {};
    switch (value.kind()) {
    case JsonTree::Kind::string:
        return value.toQString();
    case JsonTree::Kind::integer:
    case JsonTree::Kind::real:
    case JsonTree::Kind::boolean:
        return value.text();
    case JsonTree::Kind::array: {
        QStringList texts;
        for (const JsonTree::Value& element : value.elements()) {
            const QString text = _contentToString(element);
            if (!text.isEmpty())
                texts.append(text);
        }
        return texts.join(QLatin1Char('\n'));
    }
    case JsonTree::Kind::object:
        // The first of these keys that exists decides, even when it gives empty text: {"text": "",
        // "content": "x"} yields nothing.
        for (const std::string_view key : { "text", "content", "value", "body", "message" }) {
            const JsonTree::Value member = value.get(key);
            if (member.exists())
                return _contentToString(member);
        }
        return {};
    case JsonTree::Kind::null:
        return {};
    }
    return {};
}

// Without a readable time it returns nothing, and the caller then keeps the time of the message
// before.
std::optional<qint64> DeepSeekZipImporter::_parseTime(const JsonTree::Value& value)
{
    return ZipJson::timeMs(value);
}
