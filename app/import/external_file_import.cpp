#include "import/external_file_import.h"

#include "core/clock.h"
#include "core/di/provider_container.h"
#include "data/models/conversation.h"
#include "features/chat/shared_chat_providers.h"
#include "features/chat/store_providers.h"
#include "features/settings/data/settings_providers.h"
#include "import/deepseek_zip_importer.h"
#include "import/import_backup.h"
#include "import/import_format_error.h"
#include "import/import_orchestrator.h"
#include "platform/app_paths.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ImportFormatError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// A data archive carries the user's uploaded files as well, so it may be far larger than a
// chat export; it is still read whole, and one larger than this is refused unread.
constexpr qint64 kMaxArchiveBytes = 1024LL * 1024 * 1024;

QByteArray readWhole(const QString& path, qint64 limit)
{
    QFile file(path);
    if (file.size() > limit) {
        if (limit == kMaxArchiveBytes)
            throw ImportFormatError(QStringLiteral("压缩包太大（%1 MB），超过了 %2 MB 的导入上限。")
                                        .arg(double(file.size()) / (1024.0 * 1024.0), 0, 'f', 1)
                                        .arg(kMaxArchiveBytes / (1024 * 1024)));
        throw ImportFormatError(ImportOrchestrator::tooLargeMessage(file.size()));
    }
    if (!file.open(QIODevice::ReadOnly))
        throw ImportFormatError(QStringLiteral("无法读取 ") + path + QStringLiteral("：") + file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ImportFormatError(QStringLiteral("无法读取 ") + path + QStringLiteral("：") + file.errorString());
    return bytes;
}

QCoro::Task<ExternalImportResult> importJson(
    di::ProviderContainer* container, QString path, QByteArray bytes, ImportOrchestrator* orchestrator)
{
    ParseResult parsed = orchestrator->parseBytes(std::move(bytes), QFileInfo(path).fileName());
    // A ".json" name always takes the JSON route, and the JSON importer fails rather than
    // return no message.
    DeepSeekImportResult result = std::move(*parsed.jsonResult);
    const QString conversationId = result.conversationId;

    auto conversations = container->readAsync(conversationStoreProvider);
    const std::shared_ptr<ConversationStore> conversationStore = co_await std::move(conversations);
    auto finding = conversationStore->get(conversationId);
    const std::optional<Conversation> existing = co_await std::move(finding);
    if (!existing) {
        // A team export arrives here as a single chat: its members need conversations of their own.
        auto creating = conversationStore->upsert(
            Conversation::create(conversationId, result.title.value_or(QStringLiteral("导入会话"))));
        co_await std::move(creating);
    }

    auto committing = orchestrator->commitMessages(std::move(result.messages));
    const ImportOutcome outcome = co_await std::move(committing);

    container->invalidate(conversationsProvider);
    container->invalidate(messagesProvider, conversationId);
    co_return ExternalImportResult { true,
        QStringLiteral("已自动导入 ") + QString::number(outcome.imported) + QStringLiteral(" 条消息") };
}

QCoro::Task<ExternalImportResult> importZip(
    di::ProviderContainer* container, QByteArray bytes, ImportOrchestrator* orchestrator)
{
    const QString filesDir = AppPaths::documentsDir() + QStringLiteral("/morrowick_imports/ext-")
        + QString::number(Clock::instance().nowMs());
    DeepSeekZipImporter importer(filesDir);
    auto parsing = importer.parseBytes(std::move(bytes));
    const ZipImportResult result = co_await std::move(parsing);
    if (result.error)
        co_return ExternalImportResult { true, QStringLiteral("ZIP 自动导入失败：") + *result.error };

    auto conversations = container->readAsync(conversationStoreProvider);
    const std::shared_ptr<ConversationStore> conversationStore = co_await std::move(conversations);
    int imported = 0;
    for (const ZipConversation& conversation : result.conversations) {
        auto finding = conversationStore->get(conversation.sessionId);
        const std::optional<Conversation> existing = co_await std::move(finding);
        if (!existing) {
            Conversation::Fields f;
            f.id = conversation.sessionId;
            f.title = conversation.title;
            f.createdAt = Clock::instance().nowUtc();
            f.updatedAt = f.createdAt;
            f.pinned = conversation.pinned;
            auto creating = conversationStore->upsert(Conversation(std::move(f)));
            co_await std::move(creating);
        }
        auto committing = orchestrator->commitMessages(conversation.messages);
        const ImportOutcome outcome = co_await std::move(committing);
        imported += outcome.imported;
    }
    container->invalidate(conversationsProvider);
    co_return ExternalImportResult { true,
        QStringLiteral("已从 ZIP 自动导入 ") + QString::number(result.conversations.size()) + QStringLiteral(" 个会话、")
            + QString::number(imported) + QStringLiteral(" 条消息") };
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
            QStringLiteral("打开文件失败：") + path + QStringLiteral(" 不存在") };
    std::exception_ptr failure;
    try {
        QByteArray bytes = readWhole(path, zip ? kMaxArchiveBytes : ImportOrchestrator::kMaxFileBytes);
        auto messages = container->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> messageStore = co_await std::move(messages);
        auto identity = container->readAsync(localIdentityProvider);
        const LocalIdentity me = co_await std::move(identity);
        ImportOrchestrator orchestrator(messageStore, me.deviceId);

        try {
            const ImportBackupStep backup = container->read(importBackupStepProvider);
            auto backingUp = backup(container);
            co_await std::move(backingUp);
        } catch (...) {
            // The copy is a precaution; the import goes on without it.
        }

        if (zip) {
            auto importing = importZip(container, std::move(bytes), &orchestrator);
            ExternalImportResult result = co_await std::move(importing);
            co_return result;
        }
        auto importing = importJson(container, path, std::move(bytes), &orchestrator);
        ExternalImportResult result = co_await std::move(importing);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ExternalImportResult { true, QStringLiteral("自动导入失败：") + errorText(failure) };
}
