#include "features/chat/application/context_assembler.h"

#include "ai/ai_provider.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/settings/data/settings_repository.h"

ContextAssembler::ContextAssembler(std::shared_ptr<MessageStore> messages,
    std::shared_ptr<ConversationStore> conversations, std::shared_ptr<ImportantMemoryStore> memories,
    std::shared_ptr<CompactionViewStore> views, std::shared_ptr<SettingsRepository> repository)
    : m_messages(std::move(messages))
    , m_conversations(std::move(conversations))
    , m_memories(std::move(memories))
    , m_views(std::move(views))
    , m_repository(std::move(repository))
{
}

ContextAssembler::~ContextAssembler() = default;

QCoro::Task<AssembledContext> ContextAssembler::assemble(std::shared_ptr<AiProvider>, QString, std::optional<QString>,
    QString, QString, ConversationSettings, QStringList, ChatMessage)
{
    co_return AssembledContext {};
}

QCoro::Task<QList<ImportantMemory>> ContextAssembler::loadContextMemories(QString, ConversationSettings)
{
    co_return QList<ImportantMemory> {};
}

QString ContextAssembler::formatMemoryBlock(const QList<ImportantMemory>& memories)
{
    QString text = QStringLiteral("【重要记忆（长期有效，需遵守）】");
    for (const ImportantMemory& memory : memories)
        text += QStringLiteral("\n- ") + memory.summary();
    return text;
}
