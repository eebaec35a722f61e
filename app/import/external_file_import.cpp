#include "import/external_file_import.h"

#include "core/di/provider_container.h"
#include "data/models/conversation.h"
#include "features/chat/shared_chat_providers.h"
#include "features/chat/store_providers.h"
#include "features/settings/data/settings_providers.h"
#include "import/import_backup.h"
#include "import/import_format_error.h"
#include "import/import_orchestrator.h"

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

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (file.size() > ImportOrchestrator::kMaxFileBytes)
        throw ImportFormatError(ImportOrchestrator::tooLargeMessage(file.size()));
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
    // Data archives come with their own importer, which is not built yet; until then an
    // archive is left alone without a word.
    if (zip)
        co_return ExternalImportResult {};

    std::exception_ptr failure;
    try {
        QByteArray bytes = readWhole(path);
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

        auto importing = importJson(container, path, std::move(bytes), &orchestrator);
        ExternalImportResult result = co_await std::move(importing);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return ExternalImportResult { true, QStringLiteral("自动导入失败：") + errorText(failure) };
}
