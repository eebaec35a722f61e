#include "import/external_file_import.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "base/run_in_background.h"
#include "core/app_database.h"
#include "data/models/conversation.h"
#include "import/deepseek_zip_importer.h"
#include "import/import_backup.h"
#include "import/import_format_error.h"
#include "import/import_interrupted.h"
#include "import/import_orchestrator.h"
#include "import/import_zip_archive.h"
#include "platform/app_paths.h"
#include "platform/freed_memory.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <memory>
#include <utility>

namespace {

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (file.size() > ImportOrchestrator::kMaxFileBytes)
        throw ImportFormatError(ImportOrchestrator::tooLargeMessage(file.size()));
    if (!file.open(QIODevice::ReadOnly))
        throw ImportFormatError(
            QStringLiteral("无法读取 ") + path + QStringLiteral("：") + file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ImportFormatError(
            QStringLiteral("无法读取 ") + path + QStringLiteral("：") + file.errorString());
    return bytes;
}

// `stored` counts the messages written so far, for the text of a failure part-way.
QCoro::Task<ExternalImportResult> importJson(di::ProviderContainer* container, QString path, QByteArray bytes,
    const ImportOrchestrator* orchestrator, std::shared_ptr<int> stored)
{
    // A large export takes a while to read: off the window's thread, which keeps drawing.
    auto parsing = runInBackground<ParseResult>(
        [orchestrator, bytes = std::move(bytes), name = QFileInfo(path).fileName()]() mutable {
            return orchestrator->parseBytes(std::move(bytes), name);
        });
    ParseResult parsed = co_await std::move(parsing);
    // A ".json" name always takes the JSON route, and the JSON importer fails rather than
    // return no message. A batch export brings several conversations, each its own.
    QList<DeepSeekImportResult> results = std::move(parsed.moreJsonResults);
    results.prepend(std::move(*parsed.jsonResult));

    auto conversations = container->readAsync(conversationStoreProvider);
    const std::shared_ptr<ConversationStore> conversationStore = co_await std::move(conversations);
    int changed = 0;
    for (DeepSeekImportResult& result : results) {
        const QString conversationId = result.conversationId;
        // A team export arrives here as a single chat: its members need conversations of their
        // own. Looked up and added in one job, so a conversation written meanwhile stays.
        // Made now by this import: marked brought back, as a conversation an import writes into.
        Conversation::Fields made
            = Conversation::create(conversationId, result.title.value_or(QStringLiteral("导入会话")))
                  .fields();
        made.restoredAt = made.createdAt;
        auto creating = conversationStore->settleAll(
            { Conversation(std::move(made)) }, &ConversationStore::addWhenMissing);
        co_await std::move(creating);
        auto committing = orchestrator->commitMessages(std::move(result.messages));
        const ImportOutcome outcome = co_await std::move(committing);
        changed += outcome.changed;
        *stored += outcome.changed;
    }
    if (results.size() > 1)
        co_return ExternalImportResult { true,
            QStringLiteral("已自动导入 ") + QString::number(results.size()) + QStringLiteral(" 个会话、")
                + QString::number(changed) + QStringLiteral(" 条消息") };
    co_return ExternalImportResult { true,
        QStringLiteral("已自动导入 ") + QString::number(changed) + QStringLiteral(" 条消息") };
}

QCoro::Task<ExternalImportResult> importZip(di::ProviderContainer* container, QString path,
    const ImportOrchestrator* orchestrator, std::shared_ptr<int> stored)
{
    const QString filesDir = AppPaths::documentsDir() + QStringLiteral("/morrowick_imports/ext-")
        + QString::number(Clock::instance().nowMs());
    DeepSeekZipImporter importer(filesDir);
    auto parsing = importer.parseFile(path);
    ZipImportResult result = co_await std::move(parsing);
    if (result.error)
        co_return ExternalImportResult { true, QStringLiteral("ZIP 自动导入失败：") + *result.error, true };

    auto conversations = container->readAsync(conversationStoreProvider);
    const std::shared_ptr<ConversationStore> conversationStore = co_await std::move(conversations);
    auto opening = container->readAsync(databaseProvider);
    const std::shared_ptr<Database> database = co_await std::move(opening);

    // The conversations that are missing, all in one transaction: an archive holds hundreds
    // of sessions, and a transaction each would keep the disk busy far longer than the
    // reading.
    QList<Conversation> missing;
    missing.reserve(result.conversations.size());
    const QDateTime now = Clock::instance().nowUtc();
    for (const ZipConversation& conversation : result.conversations) {
        Conversation::Fields f;
        f.id = conversation.sessionId;
        f.title = conversation.title;
        f.createdAt = now;
        f.updatedAt = now;
        f.restoredAt = now;
        f.pinned = conversation.pinned;
        missing.append(Conversation(std::move(f)));
    }
    // Their rows are built one at a time as they are written: held all at once, the rows of a
    // thousand conversations weigh more than the conversations themselves.
    auto creating = database->transaction([missing = std::move(missing)](SqlExecutor& sql) {
        int created = 0;
        for (const Conversation& conversation : missing) {
            if (sql.insert(QStringLiteral("conversations"), conversation.toRow(), ConflictAlgorithm::ignore)
                != 0)
                ++created;
        }
        return created;
    });
    const int created = co_await std::move(creating);
    if (created > 0) {
        // Written past the store: one write of the same row through it tells every watcher
        // of the conversation list at once. The row goes back as it stands, in the job that
        // reads it, so a rename or a sync landing meanwhile is not undone.
        const Conversation first(Conversation::Fields { .id = result.conversations.first().sessionId });
        auto announcing = conversationStore->settleAll(
            { first }, [](const std::optional<Conversation>& stored, const Conversation&) { return stored; });
        co_await std::move(announcing);
    }
    // Sessions are merged in groups of about a thousand messages: one commit per session kept
    // the disk busy a thousand times over, while a group holds no more in memory than one
    // slice of a merge. Each id stays tied to its own session's conversation, also where two
    // sessions number their messages alike.
    constexpr qsizetype kGroupMessages = 1000;
    int changed = 0;
    QList<ChatMessage> group;
    for (qsizetype i = 0; i < result.conversations.size(); ++i) {
        group.append(std::exchange(result.conversations[i].messages, {}));
        if (group.size() < kGroupMessages && i + 1 < result.conversations.size())
            continue;
        auto committing = orchestrator->commitMessages(std::exchange(group, {}));
        const ImportOutcome outcome = co_await std::move(committing);
        changed += outcome.changed;
        *stored += outcome.changed;
        // The group's messages are gone while the database's cache grows on a thread and a
        // pool of its own: without handing them back, the import would hold both.
        returnFreedMemory();
    }
    co_return ExternalImportResult { true,
        QStringLiteral("已从 ZIP 自动导入 ") + QString::number(result.conversations.size())
            + QStringLiteral(" 个会话、") + QString::number(changed) + QStringLiteral(" 条消息") };
}

} // namespace

QCoro::Task<ExternalImportResult> importExternalFile(di::ProviderContainer* container, QString path)
{
    const QString lower = path.toLower();
    const bool zip = lower.endsWith(QLatin1String(".zip"));
    if (!zip && !lower.endsWith(QLatin1String(".json")))
        co_return ExternalImportResult {};
    if (!QFileInfo(path).isFile())
        co_return ExternalImportResult { true,
            QStringLiteral("打开文件失败：") + path + QStringLiteral(" 不存在"), true };
    std::exception_ptr failure;
    // Messages written before a failure stay written, and the message says how many.
    const auto stored = std::make_shared<int>(0);
    try {
        // An archive is read entry by entry as the import needs it; only its size is checked here.
        QByteArray bytes;
        if (zip)
            ImportZipArchive::checkArchiveFileSize(path);
        else
            bytes = readWhole(path);
        auto messages = container->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> messageStore = co_await std::move(messages);
        auto identity = container->readAsync(localIdentityProvider);
        const LocalIdentity me = co_await std::move(identity);
        auto conversations = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> conversationStore = co_await std::move(conversations);
        ImportOrchestrator orchestrator(messageStore, me.deviceId, conversationStore);

        try {
            const ImportBackupStep backup = container->read(importBackupStepProvider);
            auto backingUp = backup(container);
            co_await std::move(backingUp);
        } catch (...) {
            // The copy is a precaution; the import goes on without it.
        }

        if (zip) {
            auto importing = importZip(container, path, &orchestrator, stored);
            ExternalImportResult result = co_await std::move(importing);
            co_return result;
        }
        auto importing = importJson(container, path, std::move(bytes), &orchestrator, stored);
        ExternalImportResult result = co_await std::move(importing);
        co_return result;
    } catch (const ImportInterrupted& interrupted) {
        *stored += interrupted.stored();
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ExternalImportResult { true,
        ImportInterrupted::describe(*stored, errorText(failure), QStringLiteral("自动导入失败：")), true };
}
