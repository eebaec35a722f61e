#pragma once

#include "data/models/chat_message.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "features/chat/application/assembled_context.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AiProvider;
class CompactionViewStore;
class ConversationStore;
class ImportantMemoryStore;
class MemorySearchService;
class MessageStore;
class SettingsRepository;

// Builds what a single-chat turn sends: the conversation as compressed, the memories that apply
// (its own and those shared through a memory code, plus memories found for a question about the
// past), fitted into the model's window, with the privacy blacklist applied to every text. One
// per open conversation, so the memory search's answers and pacing last as long as it is open.
class ContextAssembler {
public:
    ContextAssembler(std::shared_ptr<MessageStore> messages, std::shared_ptr<ConversationStore> conversations,
        std::shared_ptr<ImportantMemoryStore> memories, std::shared_ptr<CompactionViewStore> views,
        std::shared_ptr<SettingsRepository> repository);
    ~ContextAssembler();

    // `userMessage` is the row just written for `userText`; `fileIds` go with it as attachments.
    QCoro::Task<AssembledContext> assemble(std::shared_ptr<AiProvider> provider, QString conversationId,
        std::optional<QString> systemPrompt, QString modelId, QString userText, ConversationSettings settings,
        QStringList fileIds, ChatMessage userMessage);

    // The conversation's own memories, then (with memory sync on) those shared with it through
    // its memory code.
    QCoro::Task<QList<ImportantMemory>> loadContextMemories(
        QString conversationId, ConversationSettings settings);

    static QString formatMemoryBlock(const QList<ImportantMemory>& memories);

private:
    std::shared_ptr<MessageStore> m_messages;
    std::shared_ptr<ConversationStore> m_conversations;
    std::shared_ptr<ImportantMemoryStore> m_memories;
    std::shared_ptr<CompactionViewStore> m_views;
    std::shared_ptr<SettingsRepository> m_repository;
    std::shared_ptr<MemorySearchService> m_search;
};
