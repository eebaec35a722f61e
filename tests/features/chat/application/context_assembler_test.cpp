/*
 * Exercises ContextAssembler against a real message, conversation, memory and view store on a test
 * database, with a fake model provider in place of the network. A test seeds rows through the
 * fixture's helpers, sets blacklist, sharing or limit settings, and then assembles the request for
 * one conversation. The checks look at the resulting message list, the attachments, the counts in
 * the report and the notice. Settings and rows are read when a context is assembled, so a test may
 * change them between two calls and compare the outcomes. The message being sent has to be stored
 * before the assembly, because the helper passes both its text and the row.
 */
#include "ai/citation_codec.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/context_assembler.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "settings/settings_repository.h"
#include "support/fake_ai_provider.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_database_container.h"
#include "support/test_home.h"

#include <QDir>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace context_assembler_test {

namespace {

const QString kDevice = QStringLiteral("dev-test");
// The conversation that assemble() builds for; the others in these tests matter as sources of
// memories.
const QString kConv = QStringLiteral("conv-1");

class ContextAssemblerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the first read, so that the stores handed to the assembler are the ones
        // over the test database.
        useTestDatabase(container, db, deletionLog, kDevice);
        messages = await(container.readAsync(messageStoreProvider));
        conversations = await(container.readAsync(conversationStoreProvider));
        memories = await(container.readAsync(memoryStoreProvider));
        views = await(container.readAsync(compactionViewStoreProvider));
        repository = await(container.readAsync(settingsRepositoryProvider));
        assembler = std::make_unique<ContextAssembler>(messages, conversations, memories, views, repository);
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("测试"))));
    }

    // Stores a message and returns it, so a test can name its id or send it as the current one.
    // The call order is the history order.
    ChatMessage add(const QString& conversationId, MessageRole role, const QString& content)
    {
        ChatMessage::CreateOptions options;
        // Steps one second per message: the first gets 1'700'000'001'000 ms, the second
        // 1'700'000'002'000, so no two rows tie on time.
        options.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + ++counter * 1000, Qt::UTC);
        const ChatMessage message = ChatMessage::create(content, conversationId, kDevice, role, options);
        await(messages->insertOrMerge(message));
        return message;
    }

    // Memories read most important first; distinct importances keep the order independent of
    // creation times that may share a millisecond.
    ImportantMemory remember(const QString& conversationId, const QString& summary, double importance = 0.5,
        const QString& scope = QStringLiteral("conversation"), const QString& scopeKey = QString())
    {
        ImportantMemory::CreateOptions options;
        // The defaults describe a memory of the conversation itself; the group memories pass
        // "general", or "role" with a key that names whom it is for.
        options.scope = scope;
        options.scopeKey = scopeKey;
        const ImportantMemory memory
            = ImportantMemory::create(conversationId, kDevice, summary, {}, importance, options);
        await(memories->insertOrMerge(memory));
        return memory;
    }

    // Builds on forNew instead of the stored settings, so a test that needs a further setting has
    // to put it into the same save.
    void shareMemories(const QString& conversationId, const QString& code)
    {
        ConversationSettings::Changes changes;
        changes.memorySync = true;
        changes.memoryCode = code;
        await(conversations->saveSettings(ConversationSettings::forNew(conversationId).copyWith(changes)));
    }

    AssembledContext assemble(
        const ChatMessage& current, QStringList fileIds = {}, std::optional<QString> prompt = std::nullopt)
    {
        // The conversation settings are read afresh here, which lets a second call see a memory
        // code saved after the first.
        return await(assembler->assemble(provider, kConv, prompt, QStringLiteral("deepseek-flash"),
            current.content(), await(conversations->getSettings(kConv)), fileIds, current));
    }

    // Flattens a context to "role:content" lines, so one comparison covers number, order, role and
    // text. Attachments and the report are not in it and need checks of their own.
    static QStringList texts(const AssembledContext& context)
    {
        QStringList list;
        for (const AiMessage& message : context.messages)
            list.append(message.role + QLatin1Char(':') + message.content);
        return list;
    }

    // Members are destroyed from the bottom up: the assembler goes before the stores, and the
    // container before the deletion log and database it was set up with.
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    di::ProviderContainer container;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<ImportantMemoryStore> memories;
    std::shared_ptr<CompactionViewStore> views;
    std::shared_ptr<SettingsRepository> repository;
    std::unique_ptr<ContextAssembler> assembler;
    std::shared_ptr<FakeAiProvider> provider = std::make_shared<FakeAiProvider>();
    int counter = 0;
};

TEST_F(ContextAssemblerTest, HistoryIsSentAsTheModelShouldSeeIt)
{
    // A stored system row is not history for the model: the expected list below has no trace of
    // it.
    add(kConv, MessageRole::system, QStringLiteral("系统提示"));
    add(kConv, MessageRole::user, QStringLiteral("  我的银行卡号是多少  "));
    // The visible text after the thinking block names the blocked topic too, so the whole answer,
    // citation included, gives way to the placeholder.
    add(kConv, MessageRole::assistant,
        CitationCodec::encode(QStringLiteral("<thinking>\n想\n</thinking>\n你的银行卡号见备忘"),
            { AiCitation { QStringLiteral("t"), QStringLiteral("https://x.example") } }));
    // Once thinking and citation are taken off, nothing is left of this row; it still goes out, as
    // an assistant message with empty content.
    add(kConv, MessageRole::assistant,
        CitationCodec::encode(QStringLiteral("<thinking>\n只有思考\n</thinking>\n"),
            { AiCitation { QStringLiteral("t"), QStringLiteral("https://x.example") } }));
    // Set after the rows were stored, so the filter has to work while the context is assembled and
    // not when a message is saved.
    await(repository->setMemoryBlacklistRaw(QStringLiteral("银行卡")));
    const ChatMessage current = add(kConv, MessageRole::user, QStringLiteral("看看这张图"));

    const AssembledContext context = assemble(current, { QStringLiteral("file-1") });

    EXPECT_EQ(texts(context),
        (QStringList { QStringLiteral("user:[该内容已被用户加入隐私黑名单，不予提供]"),
            QStringLiteral("assistant:[该内容已被用户加入隐私黑名单，不予提供]"),
            QStringLiteral("assistant:"), QStringLiteral("user:看看这张图") }));
    // The files belong to the question being asked: they hang on the last message and not on
    // earlier ones.
    EXPECT_EQ(context.messages.last().attachments, QStringList { QStringLiteral("file-1") });
    EXPECT_TRUE(context.messages.first().attachments.isEmpty());
    // Two placeholders and the emptied answer make three; the system row and the current message
    // are not counted.
    EXPECT_EQ(context.report.historyCount, 3);
    EXPECT_FALSE(context.notice.has_value());
}

TEST_F(ContextAssemblerTest, FoldedMessagesGoAsTheirSummary)
{
    const ChatMessage a = add(kConv, MessageRole::user, QStringLiteral("很早的问题"));
    const ChatMessage b = add(kConv, MessageRole::assistant, QStringLiteral("很早的回答"));
    add(kConv, MessageRole::user, QStringLiteral("后来的问题"));
    // The view names both early rows as folded, so its summary stands in for them while the later
    // question stays as it is.
    await(views->save(CompactionView::create(
        kConv, kDevice, {}, { a.id(), b.id() }, CompressionLevel::medium, QStringLiteral("早先谈过天气"))));
    const ChatMessage current = add(kConv, MessageRole::user, QStringLiteral("现在呢"));

    const QStringList sent = texts(assemble(current));

    EXPECT_FALSE(sent.join(QLatin1Char('\n')).contains(QStringLiteral("很早的")));
    // Five texts shrink to three messages: the summary, which travels in the user role, the later
    // question and the current one.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_TRUE(sent[0].startsWith(QStringLiteral("user:"))) << sent[0].toStdString();
    EXPECT_TRUE(sent[0].contains(QStringLiteral("早先谈过天气")));
    EXPECT_EQ(sent[1], QStringLiteral("user:后来的问题"));
}

TEST_F(ContextAssemblerTest, SharedMemoriesFollowTheMemoryCode)
{
    const QString other = QStringLiteral("conv-2");
    const QString unrelated = QStringLiteral("conv-3");
    const QString group = QStringLiteral("group-1");
    await(conversations->upsert(Conversation::create(other, QStringLiteral("二"))));
    await(conversations->upsert(Conversation::create(unrelated, QStringLiteral("三"))));
    // kConv is a member of this group, which is what links the group's memories to it once a code
    // is set.
    await(conversations->upsert(Conversation::create(group, QStringLiteral("群"), true, { kConv })));
    remember(kConv, QStringLiteral("自己的记忆"));
    remember(other, QStringLiteral("同码的记忆"));
    remember(unrelated, QStringLiteral("别的码的记忆"));
    remember(group, QStringLiteral("群里的通用记忆"), 0.9, QStringLiteral("general"));
    // The blanks around the key are deliberate: it must still match the code abc. The next memory
    // has the key xyz and must stay out.
    remember(group, QStringLiteral("群里本角色的记忆"), 0.8, QStringLiteral("role"), QStringLiteral(" abc "));
    remember(group, QStringLiteral("群里别的角色"), 0.7, QStringLiteral("role"), QStringLiteral("xyz"));
    shareMemories(other, QStringLiteral("ABC"));
    shareMemories(unrelated, QStringLiteral("XYZ"));

    // Reads the settings on each call, so the same lambda shows the state before and after kConv
    // gets its code.
    auto summaries = [&] {
        QStringList list;
        for (const ImportantMemory& m :
            await(assembler->loadContextMemories(kConv, await(conversations->getSettings(kConv)))))
            list.append(m.summary());
        return list;
    };
    // Without a code of its own the conversation sees its own memory alone, not even the general
    // one of a group it belongs to.
    EXPECT_EQ(summaries(), QStringList { QStringLiteral("自己的记忆") });

    // Lower case here against ABC on the other conversation: codes match regardless of case.
    shareMemories(kConv, QStringLiteral("abc"));
    // The importances run 0.5, 0.5, 0.9, 0.8: own memories lead, then those under the same code,
    // then the group's. Importance orders the memories inside one source, not across sources.
    EXPECT_EQ(summaries(),
        (QStringList { QStringLiteral("自己的记忆"), QStringLiteral("同码的记忆"),
            QStringLiteral("群里的通用记忆"), QStringLiteral("群里本角色的记忆") }));

    const ChatMessage current = add(kConv, MessageRole::user, QStringLiteral("你好"));
    const AssembledContext context = assemble(current);
    EXPECT_EQ(context.messages.first().role, QStringLiteral("system"));
    EXPECT_TRUE(
        context.messages.first().content.startsWith(QStringLiteral("【重要记忆（长期有效，需遵守）】\n- ")));
}

TEST_F(ContextAssemblerTest, AnUnansweredMemoryQuestionSearchesOnlyTheMemoriesThisConversationMaySee)
{
    const QString sharing = QStringLiteral("conv-2");
    const QString stranger = QStringLiteral("conv-3");
    await(conversations->upsert(Conversation::create(sharing, QStringLiteral("二"))));
    await(conversations->upsert(Conversation::create(stranger, QStringLiteral("三"))));
    // Both this memory and the stranger's contain 咪咪, so a keyword search without regard to codes
    // would find the two of them.
    remember(sharing, QStringLiteral("用户的猫叫咪咪"), 0.6);
    remember(stranger, QStringLiteral("咪咪是邻居家的狗"), 0.4);
    remember(kConv, QStringLiteral("用户在学吉他"), 0.8);
    shareMemories(sharing, QStringLiteral("ABC"));
    shareMemories(stranger, QStringLiteral("XYZ"));
    // The model call fails: the service holds no answer, so the keyword search steps in.
    provider->enqueueReplyError(std::runtime_error("offline"));
    const ChatMessage current = add(kConv, MessageRole::user, QStringLiteral("你还记得 咪咪 吗"));

    // Memory sync off: no other conversation's memory comes in, whatever the keywords find.
    AssembledContext context = assemble(current);
    ASSERT_FALSE(context.messages.isEmpty());
    EXPECT_EQ(
        context.messages.first().content, QStringLiteral("【重要记忆（长期有效，需遵守）】\n- 用户在学吉他"));
    // Counted before the second assembly: the model was asked once and its failure did not stop
    // the context from being built.
    EXPECT_EQ(provider->replyCalls().size(), 1);

    // Sharing the code ABC: that conversation's memories, never those under another code.
    shareMemories(kConv, QStringLiteral("abc"));
    context = assemble(current);
    // The exact text shows the own memory (0.8) before the shared one (0.6), with the stranger's
    // line absent although it holds the same keyword.
    EXPECT_EQ(context.messages.first().content,
        QStringLiteral("【重要记忆（长期有效，需遵守）】\n- 用户在学吉他\n- 用户的猫叫咪咪"));
}

TEST_F(ContextAssemblerTest, BlockedMemoriesNeverReachTheRequestNorItsCounts)
{
    remember(kConv, QStringLiteral("用户和前任分手了"), 0.9);
    remember(kConv, QStringLiteral("用户在学吉他"), 0.5);
    // The entry has a blank inside while the memory says 前任 without one, so the match must ignore
    // blanks.
    await(repository->setMemoryBlacklistRaw(QStringLiteral("前 任")));
    const ChatMessage current = add(kConv, MessageRole::user, QStringLiteral("你好"));

    const AssembledContext context = assemble(current);

    EXPECT_EQ(texts(context),
        (QStringList { QStringLiteral("system:【重要记忆（长期有效，需遵守）】\n- 用户在学吉他"),
            QStringLiteral("user:你好") }));
    // One and not two: the blocked memory is removed before counting, so total and kept agree and
    // the notice has no cut to report.
    EXPECT_EQ(context.report.memoriesTotal, 1);
    EXPECT_EQ(context.report.memoriesKept, 1);
    EXPECT_FALSE(context.notice.has_value());
}

TEST_F(ContextAssemblerTest, ALongRolePromptIsNamedInTheNotice)
{
    ConversationSettings::Changes changes;
    // A small window makes the limit easy to reach with a prompt of plain letters.
    changes.contextLimit = 1000;
    await(conversations->saveSettings(ConversationSettings::forNew(kConv).copyWith(changes)));
    const ChatMessage current = add(kConv, MessageRole::user, QStringLiteral("你好"));

    // At the weight given below, 0.28 tokens a letter, this prompt comes to about 84,000 tokens,
    // far past the 1000-token window.
    const AssembledContext context = assemble(current, {}, QString(300000, QLatin1Char('x')));

    EXPECT_EQ(context.notice, QStringLiteral("提示词记忆点过长，请进行压缩整理（角色提示词已截断）"));
    // 1000 characters of x weigh 280 tokens: under half of the 1000-token window.
    EXPECT_FALSE(assemble(current, {}, QString(1000, QLatin1Char('x'))).notice.has_value());
}

} // namespace

} // namespace context_assembler_test
