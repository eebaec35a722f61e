#include "import/import_orchestrator.h"

#include "data/models/new_ids.h"
#include "data/store/message_conflicts.h"
#include "data/store/message_store.h"
#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "text/import_text.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <vector>

#include <stdexcept>

ImportOrchestrator::ImportOrchestrator(std::shared_ptr<MessageStore> messageStore, QString deviceId,
    DeepSeekJsonImporter jsonImporter, PlainTextImporter plainTextImporter)
    : messageStore_(std::move(messageStore))
    , deviceId_(std::move(deviceId))
    , jsonImporter_(std::move(jsonImporter))
    , plainTextImporter_(std::move(plainTextImporter))
{
}

ImportOrchestrator::Route ImportOrchestrator::routeFor(const QString& fileName, std::string_view utf8Start)
{
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".teamjson")))
        return Route::teamJson;
    if (name.endsWith(QLatin1String(".json")))
        return Route::json;
    const std::string_view rest = trimUtf8Start(utf8Start);
    if (!rest.empty() && (rest.front() == '{' || rest.front() == '['))
        return Route::json;
    return Route::plainText;
}

ParseResult ImportOrchestrator::parseJson(QByteArray utf8, bool teamJson) const
{
    QList<DeepSeekImportResult> all = jsonImporter_.parseAllUtf8(std::move(utf8), teamJson);
    ParseResult result;
    result.jsonResult = all.takeFirst();
    result.moreJsonResults = std::move(all);
    return result;
}

ParseResult ImportOrchestrator::parsePlain(const QString& text) const
{
    ParseResult result;
    result.plainResult = plainTextImporter_.parse(text, newUuid());
    result.rawText = text;
    return result;
}

ParseResult ImportOrchestrator::parseBytes(QByteArray bytes, const QString& fileName) const
{
    if (bytes.size() > kMaxFileBytes)
        throw ImportFormatError(tooLargeMessage(bytes.size()));
    if (!bytes.isValidUtf8())
        bytes = QString::fromUtf8(bytes).toUtf8();
    // Only the start of the text decides the route; a large JSON file never becomes UTF-16.
    const Route route = routeFor(
        fileName, std::string_view(bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), 4096))));
    if (route == Route::plainText)
        return parsePlain(QString::fromUtf8(bytes));
    return parseJson(std::move(bytes), route == Route::teamJson);
}

QCoro::Task<ParseResult> ImportOrchestrator::parseFile(QString path) const
{
    QFile file(path);
    if (file.size() > kMaxFileBytes)
        throw ImportFormatError(tooLargeMessage(file.size()));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            (QStringLiteral("无法读取文件 ") + path + QStringLiteral("：") + file.errorString())
                .toStdString());
    QByteArray bytes = file.readAll();
    file.close();
    if (!bytes.isValidUtf8())
        throw ImportFormatError(QStringLiteral("文件不是 UTF-8 编码的文本：") + path);
    const QString name = path;
    const Route route
        = routeFor(name, std::string_view(bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), 4096))));
    ParseResult result = route == Route::plainText ? parsePlain(QString::fromUtf8(bytes))
                                                   : parseJson(std::move(bytes), route == Route::teamJson);
    co_return result;
}

ParseResult ImportOrchestrator::parseText(const QString& text, const QString& fileName) const
{
    // Every UTF-16 unit takes at least one byte of UTF-8.
    if (text.size() > kMaxFileBytes)
        throw ImportFormatError(tooLargeMessage(text.size()));
    const QByteArray head = text.left(4096).toUtf8();
    const Route route = routeFor(fileName, std::string_view(head.constData(), size_t(head.size())));
    if (route == Route::plainText)
        return parsePlain(text);
    return parseJson(text.toUtf8(), route == Route::teamJson);
}

QCoro::Task<ImportOutcome> ImportOrchestrator::commitMessages(QList<ChatMessage> messages) const
{
    const std::shared_ptr<MessageStore> store = messageStore_;
    const QString deviceId = deviceId_;

    QList<ChatMessage> kept = std::move(messages);
    kept.removeIf([](const ChatMessage& message) { return trimText(message.content()).isEmpty(); });

    // Exports number their messages per conversation ("1", "2", ...), so an id taken from one
    // file may already belong to a message of another conversation, stored or earlier in this
    // batch. Such a message gets an id of its own, derived from both, which a later import of
    // the same file derives again.
    QStringList ids;
    ids.reserve(kept.size());
    for (const ChatMessage& message : std::as_const(kept))
        ids.append(message.id());
    auto owning = store->conversationIdsOf(ids);
    QHash<QString, QString> owners = co_await std::move(owning);
    ids.clear();
    for (ChatMessage& message : kept) {
        const auto owner = owners.constFind(message.id());
        if (owner == owners.cend())
            owners.insert(message.id(), message.conversationId());
        else if (*owner != message.conversationId())
            message = message.copyWith(
                { .id = importStableHash(message.conversationId() + QLatin1Char('|') + message.id()) });
    }

    // Stored messages of the conversations concerned, deleted ones included.
    QHash<QString, ChatMessage> storedById;
    QSet<QString> conversations;
    for (const ChatMessage& message : std::as_const(kept))
        conversations.insert(message.conversationId());
    // Every read is handed to the database at once (a task starts when it is made), so an
    // archive of a thousand sessions waits for one queue of reads, not for a thousand turns.
    std::vector<QCoro::Task<QList<ChatMessage>>> readings;
    readings.reserve(size_t(conversations.size()));
    for (const QString& conversationId : std::as_const(conversations))
        readings.push_back(store->readAll(conversationId, true));
    for (QCoro::Task<QList<ChatMessage>>& reading : readings) {
        const QList<ChatMessage> stored = co_await std::move(reading);
        for (const ChatMessage& message : stored)
            storedById.insert(message.id(), message);
    }

    ImportOutcome outcome;
    // Merged in order, a slice at a time: one transaction per message would make a long
    // export wait on the disk for every message. A failure leaves the earlier slices merged.
    constexpr qsizetype kSlice = 1000;
    for (qsizetype start = 0; start < kept.size(); start += kSlice) {
        QList<ChatMessage> slice = kept.mid(start, kSlice);
        for (ChatMessage& message : slice) {
            // A blank row left by an earlier import holds only the import entry in its vector,
            // so the merge would skip the same message with text as an equal version; a local
            // touch makes the text win.
            const auto stored = storedById.constFind(message.id());
            if (stored != storedById.cend() && trimText(stored->content()).isEmpty())
                message = message.touch(deviceId);
        }
        auto merging = store->insertOrMergeAll(slice);
        const QList<MergeResult> results = co_await std::move(merging);
        for (qsizetype i = 0; i < results.size(); ++i) {
            const MergeResult& result = results.at(i);
            outcome.conflicts += int(result.conflicts().size());
            // What the user sees of a message is what counts: a merge that only joined the
            // version counters of the same text leaves the conversation as it was.
            const auto stored = storedById.constFind(slice.at(i).id());
            if (result.inserted()
                || (result.updated()
                    && (stored == storedById.cend() || !MessageConflicts::samePayload(*stored, slice.at(i)))))
                ++outcome.changed;
        }
    }
    outcome.imported = int(kept.size());
    co_return outcome;
}
