#include "import/import_orchestrator.h"

#include "base/clock.h"
#include "data/models/new_ids.h"
#include "data/store/conversation_store.h"
#include "data/store/message_conflicts.h"
#include "data/store/message_store.h"
#include "import/import_format_error.h"
#include "import/import_hashes.h"
#include "import/import_interrupted.h"
#include "text/import_text.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace {

bool isLowerHex(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// Ids that name one message wherever it is stored: our own messages' random UUIDs, the hashes
// that the importers derive from the conversation and the message, and ids that the archive
// importers already qualified by their conversation.
bool namesOneMessageAnywhere(const QString& id, const QString& conversationId)
{
    if (id.size() == 36 && !QUuid::fromString(id).isNull())
        return true;
    if (id.size() == 16 && isLowerHex(id))
        return true;
    return id.startsWith(conversationId + QLatin1Char('/'))
        || id.startsWith(QStringLiteral("zip-") + conversationId + QLatin1Char('-'));
}

// Marks the conversations as brought back at `atMs`, each read and written in one job of the
// store's: a rename or a sync landing meanwhile stays.
QCoro::Task<void> markBroughtBack(
    std::shared_ptr<ConversationStore> store, QStringList conversationIds, qint64 atMs)
{
    if (!store || conversationIds.isEmpty())
        co_return;
    QList<Conversation> marks;
    for (const QString& id : std::as_const(conversationIds))
        marks.append(Conversation(Conversation::Fields { .id = id }));
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC);
    auto marking = store->settleAll(marks,
        [at](const std::optional<Conversation>& stored, const Conversation&) -> std::optional<Conversation> {
            if (!stored)
                return std::nullopt;
            Conversation::Fields f = stored->fields();
            // Past the mark it replaces, which a deletion on any device may have seen: the mark is
            // held alike everywhere, however far its writer's clock ran ahead.
            f.restoredAt = stored->restoredAt() && *stored->restoredAt() >= at
                ? stored->restoredAt()->addMSecs(1)
                : at;
            return Conversation(std::move(f));
        });
    co_await std::move(marking);
}

} // namespace

QString ImportOrchestrator::importedIdFor(
    const ChatMessage& message, const QHash<QString, ChatMessage>& storedIds)
{
    const QString& id = message.id();
    if (namesOneMessageAnywhere(id, message.conversationId()))
        return id;
    // Exports number their messages per conversation ("1", "2", ...): such an id names a message
    // only together with its conversation. Derived from the file alone, the same file gives the
    // same ids on every device and in any order of imports.
    const QString qualified = importStableHash(message.conversationId() + QLatin1Char('|') + id);
    // Earlier versions kept the id as written unless another conversation held it; a row of this
    // conversation stored that way is the same message.
    if (!storedIds.contains(qualified) && storedIds.contains(id))
        return id;
    return qualified;
}

ImportOrchestrator::ImportOrchestrator(std::shared_ptr<MessageStore> messageStore, QString deviceId,
    DeepSeekJsonImporter jsonImporter, PlainTextImporter plainTextImporter)
    : messageStore_(std::move(messageStore))
    , deviceId_(std::move(deviceId))
    , jsonImporter_(std::move(jsonImporter))
    , plainTextImporter_(std::move(plainTextImporter))
{
}

ImportOrchestrator::ImportOrchestrator(std::shared_ptr<MessageStore> messageStore, QString deviceId,
    std::shared_ptr<ConversationStore> conversations)
    : messageStore_(std::move(messageStore))
    , conversations_(std::move(conversations))
    , deviceId_(std::move(deviceId))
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

    // Stored messages of the conversations concerned, deleted ones included, by conversation
    // and id, read in one go: an archive of a thousand sessions waits for one read, not for a
    // thousand.
    QStringList conversationIds;
    QSet<QString> seen;
    for (const ChatMessage& message : std::as_const(kept)) {
        if (!seen.contains(message.conversationId())) {
            seen.insert(message.conversationId());
            conversationIds.append(message.conversationId());
        }
    }
    auto reading = store->readAllOf(conversationIds, true);
    const QHash<QString, QList<ChatMessage>> rowsByConversation = co_await std::move(reading);
    QHash<QString, QHash<QString, ChatMessage>> stored;
    for (auto it = rowsByConversation.cbegin(); it != rowsByConversation.cend(); ++it) {
        QHash<QString, ChatMessage>& byId = stored[it.key()];
        for (const ChatMessage& row : it.value())
            byId.insert(row.id(), row);
    }
    // One write of this device for the whole import: the rows it adds share one counter, as
    // their file vectors are shared.
    const VectorClock importStamp = VectorClock().tick(deviceId);
    QList<ChatMessage> changes;
    changes.reserve(kept.size());
    for (ChatMessage& message : kept) {
        const QHash<QString, ChatMessage>& byId = stored[message.conversationId()];
        const QString id = importedIdFor(message, byId);
        if (id != message.id())
            message = message.copyWith({ .id = id });
        const auto row = byId.constFind(id);
        if (row == byId.cend()) {
            // A new row, or one that comes back after its conversation was deleted: a write of
            // this device, which no earlier deletion has seen.
            changes.append(message.copyWith({ .versionVector = message.versionVector().merge(importStamp) }));
        } else if (trimText(row->content()).isEmpty()) {
            // A blank row left by an earlier import holds only the import entry in its vector,
            // so the merge would skip the same message with text as an equal version; a local
            // touch makes the text win. The row's vector is taken in first: its import counter
            // may be ahead of the file's (a message without a time had it from the clock of its
            // run), and a touch alone would then stand beside it as a conflict. A row the user
            // deleted stays deleted: the file's text does not bring it back. The row keeps the
            // time it was created with.
            if (!row->deleted()) {
                ChatMessage::Fields filled = message.fields();
                filled.createdAt = row->createdAt();
                filled.versionVector = row->versionVector().merge(message.versionVector());
                changes.append(ChatMessage(std::move(filled)).touch(deviceId));
            }
        } else if (!MessageConflicts::samePayload(*row, message)) {
            changes.append(message);
        }
        // A message that says what its stored row says (our own export read back) leaves the
        // row as it is: merged, its vector would take the import entry.
    }

    ImportOutcome outcome;
    // The conversations this import brought messages back into: marked as brought back, so that
    // a deletion recorded before, without a record of what it had seen, passes them by.
    const qint64 importedAt = Clock::instance().nowMs();
    QStringList broughtBack;
    // Merged in order, a slice at a time: one transaction per message would make a long
    // export wait on the disk for every message. A failure leaves the earlier slices merged.
    constexpr qsizetype kSlice = 1000;
    for (qsizetype start = 0; start < changes.size(); start += kSlice) {
        QList<ChatMessage> slice = changes.mid(start, kSlice);
        QList<MergeResult> results;
        std::optional<QString> failure;
        try {
            auto merging = store->insertOrMergeAll(slice);
            results = co_await std::move(merging);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (failure) {
            // The slices before this one are stored, and marked; the caller says so.
            try {
                auto marking = markBroughtBack(conversations_, broughtBack, importedAt);
                co_await std::move(marking);
            } catch (const std::exception& error) {
                qWarning("Imported conversations not marked as brought back: %s", error.what());
            }
            throw ImportInterrupted(outcome.changed, *failure);
        }
        for (qsizetype i = 0; i < results.size(); ++i) {
            const MergeResult& result = results.at(i);
            outcome.conflicts += int(result.conflicts().size());
            // What the user sees of a message is what counts: a merge that only joined the
            // version counters of the same text leaves the conversation as it was.
            const QHash<QString, ChatMessage>& byId = stored[slice.at(i).conversationId()];
            const auto row = byId.constFind(slice.at(i).id());
            const bool changedHere = result.inserted()
                || (result.updated()
                    && (row == byId.cend() || !MessageConflicts::samePayload(*row, slice.at(i))));
            if (changedHere)
                ++outcome.changed;
            if ((changedHere || !result.conflicts().isEmpty())
                && !broughtBack.contains(slice.at(i).conversationId()))
                broughtBack.append(slice.at(i).conversationId());
        }
    }
    auto marking = markBroughtBack(conversations_, broughtBack, importedAt);
    co_await std::move(marking);
    outcome.imported = int(kept.size());
    co_return outcome;
}
