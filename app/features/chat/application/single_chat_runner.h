#pragma once

#include "core/platform_compliance_config.h"
#include "data/models/conversation_settings.h"
#include "features/chat/application/send_request.h"
#include "features/chat/application/single_chat_callbacks.h"
#include "features/chat/application/single_chat_result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

class AiProvider;
class ChatCancelToken;
class ContextAssembler;
class ConversationStore;
class ImportantMemoryStore;
class MessageStore;
class SettingsRepository;

// One turn of a single (one AI) conversation: consent, uploads, the user's row, the assembled
// request, the streamed reply with fallbacks for features the service refuses, and one
// assistant row at the end. Lives for one send.
class SingleChatRunner {
public:
    SingleChatRunner(std::shared_ptr<MessageStore> messages, std::shared_ptr<ConversationStore> conversations,
        std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<SettingsRepository> repository,
        std::shared_ptr<ContextAssembler> assembler, PlatformComplianceConfig compliance);

    // Fails with the error that ended the turn (the user's row stays once written). A stop ends
    // normally, with what arrived stored and "已停止生成" in the notice.
    // `modelId` and `settings` are the conversation's, already checked against the catalog.
    QCoro::Task<SingleChatResult> run(std::shared_ptr<AiProvider> provider,
        std::shared_ptr<ChatCancelToken> token, SendRequest request, QString modelId,
        ConversationSettings settings, SingleChatCallbacks callbacks);

    // Queues the long-term memory work of a finished turn on the conversation's memory queue.
    // run() does not wait for it; the returned task completes when the queued job has ended.
    QCoro::Task<void> extractSingleMemory(std::shared_ptr<AiProvider> provider, QString answer,
        QString conversationId, QString deviceId, std::function<void()> onMemoriesChanged, QString userText);

    // "jpg", "png"... of the path's last "." part decide an image; anything else is a file.
    static bool isImagePath(const QString& path);
    // The path's last part after "/" or "\".
    static QString fileNameOf(const QString& path);

private:
    std::shared_ptr<MessageStore> m_messages;
    std::shared_ptr<ConversationStore> m_conversations;
    std::shared_ptr<ImportantMemoryStore> m_memories;
    std::shared_ptr<SettingsRepository> m_repository;
    std::shared_ptr<ContextAssembler> m_assembler;
    PlatformComplianceConfig m_compliance;
};
