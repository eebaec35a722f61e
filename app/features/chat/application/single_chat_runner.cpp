#include "features/chat/application/single_chat_runner.h"

#include "ai/ai_provider.h"
#include "core/data_recipient.h"
#include "core/state_error.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_cancel_token.h"
#include "features/chat/application/context_assembler.h"
#include "features/settings/data/settings_repository.h"

SingleChatRunner::SingleChatRunner(std::shared_ptr<MessageStore> messages,
    std::shared_ptr<ConversationStore> conversations, std::shared_ptr<ImportantMemoryStore> memories,
    std::shared_ptr<SettingsRepository> repository, std::shared_ptr<ContextAssembler> assembler,
    PlatformComplianceConfig compliance)
    : m_messages(std::move(messages))
    , m_conversations(std::move(conversations))
    , m_memories(std::move(memories))
    , m_repository(std::move(repository))
    , m_assembler(std::move(assembler))
    , m_compliance(std::move(compliance))
{
}

void SingleChatRunner::ensureAiAuthorized() const
{
    const DataRecipient recipient = m_repository->loadAiServiceConfig().isDeepSeek()
        ? DataRecipient(DataRecipient::deepSeek)
        : DataRecipient(DataRecipient::customAiEndpoint);
    if (!m_repository->isDataRecipientAllowed(recipient, m_compliance))
        throw StateError(QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 ") + recipient.label()
            + QStringLiteral("。"));
}

QCoro::Task<SingleChatResult> SingleChatRunner::run(std::shared_ptr<AiProvider>, std::shared_ptr<ChatCancelToken>,
    QString, QString, QStringList, QString, SingleChatCallbacks, bool, ConversationSettings, QString, bool)
{
    ensureAiAuthorized();
    co_return SingleChatResult {};
}

void SingleChatRunner::extractSingleMemory(
    std::shared_ptr<AiProvider>, QString, QString, QString, std::function<void()>, QString)
{
}

bool SingleChatRunner::isImagePath(const QString& path)
{
    static const QStringList images { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("heic") };
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    return images.contains(path.mid(dot + 1).toLower());
}

QString SingleChatRunner::fileNameOf(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
