/*
 * Follows imports from the picked file to the stored rows. JSON, team and batch files are parsed
 * directly, while a text log is first shown to the model, whose markers split it into turns; when
 * that gives nothing usable the built-in markers take over. The user can then mark passages by
 * hand through remark(), which asks the model again and can fall back on the heads of the marked
 * passages. commit() attempts a backup, writes through the stores and reports in a toast, or in
 * the sheet's status when it fails. Tests start remark() without awaiting it, fill in the page it
 * opens, and only then await the result.
 */
#include "features/import/import_fixture.h"

#include "core/database.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "export/batch_export.h"
#include "features/import/ui/manual_anchor_sheet.h"
#include "support/chat_records.h"
#include "ui/button.h"
#include "ui/sheet_header.h"
#include "ui/status_box.h"
#include "ui/text_area.h"

namespace {

// Two user turns and one answer. In the raw string the \n sequences stay JSON escapes, so the
// parser turns them into line breaks, not the compiler.
const char* kJson = R"({"id":"imp-1","title":"周末计划","messages":[
    {"id":"m1","role":"user","content":"帮我想一个周末去处。","inserted_at":1714530600},
    {"id":"m2","role":"assistant","content":"去城郊爬山怎么样？\n\n  带上水。","inserted_at":1714530660},
    {"id":"m3","role":"user","content":"好主意","inserted_at":1714530720}]})";

const char* kTeam = R"({"id":"team-1","title":"群聊","is_group":true,"member_ids":["a","b"],"messages":[
    {"id":"t1","role":"user","content":"大家好","inserted_at":1714530600},
    {"id":"t2","role":"assistant","content":"你好","speaker_name":"甲","inserted_at":1714530660}]})";

// Three own turns and two answers under heads the built-in markers know. The first line stands
// before any head and belongs to no turn, so it is the one line left over after a manual marking.
const QString kLog = QStringLiteral("聊天记录导出\n\n"
                                    "【我】[2026-11-19 19:44]\n帮我想一个周末去处。\n\n"
                                    "【AI】[2026-11-19 19:45]\n去城郊爬山怎么样？\n\n"
                                    "【我】[2026-11-19 19:46]\n好主意，还有别的吗？\n\n"
                                    "【AI】[2026-11-19 19:47]\n也可以去看展。\n\n"
                                    "【我】[2026-11-19 19:48]\n谢谢！\n");

// Turns whose heads none of the built-in markers know.
const QString kOddLog = QStringLiteral("小明说（晚上八点）\n今晚吃什么？\n\n"
                                       "机器人回复（晚上八点）\n火锅怎么样？\n\n"
                                       "小明说（晚上八点）\n好！\n");

// Must equal the sheet's text to the character. The 5 is the number of turns in kLog.
const QString kFallbackFive = QStringLiteral("自动识别效果不佳，已用内置规则临时解析出 5 条。\n⚠ "
                                             "若角色不对，请用下方红框里的「手动标注」修正后再导入。");
const QString kFallbackNone
    = QStringLiteral("自动识别失败。⚠ 请用下方红框里的「手动标注」标出两段话后再导入。");

using ImportSheetTest = ImportFixture;

// Marks one AI passage and one own passage in the anchor page that remark() opens.
void markAndFinish(QWidget* root, const QString& ai, const QString& human)
{
    ManualAnchorSheet* marking = nullptr;
    // The page is opened by a coroutine that is still running, so it is waited for. A failed
    // assertion leaves just this helper, and the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return (marking = root->findChild<ManualAnchorSheet*>()) != nullptr; }));
    marking->aiField()->setText(ai);
    marking->humanField()->setText(human);
    // Lets the pending remark() continue with the two passages.
    marking->finish();
}

TEST_F(ImportSheetTest, WithoutAnApiKeyNoDialogOpens)
{
    setApiKey(QString());
    ImportSheet* content = openSheet();
    // The key is demanded before a file is chosen, so even a JSON file, which needs no model, is
    // turned away. The three files have the same contents because none of them gets read.
    for (const char* name : { "a.json", "b.zip", "c.txt" }) {
        dialogs->openAnswers.push_back({ writeFile(QString::fromLatin1(name), kJson) });
        await(content->pickFile());
        EXPECT_TRUE(dialogs->openRequests.isEmpty());
        EXPECT_EQ(toastText(), QStringLiteral("请先到「全局设置」配置可用的大模型 API Key，再导入对话"));
        EXPECT_FALSE(content->fileName());
    }
    EXPECT_TRUE(modelRequests().isEmpty());
}

// The same export imported twice: the second toast says it added nothing. The file dialog
// opens where the last file was picked.
TEST_F(ImportSheetTest, ImportingTheSameFileAgainCountsNothingAndStartsInItsFolder)
{
    const QString folder = QDir(TestHomeListener::home()).filePath(QStringLiteral("picked"));
    // writeFile() does not create folders, so this one has to exist beforehand.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = writeFile(QStringLiteral("picked/chat.json"), kJson);
    // Gives the first dialog a known starting point. Only the folder part is remembered; the named
    // file need not exist.
    FileDialogs::rememberFolderOf(QDir(TestHomeListener::home()).filePath(QStringLiteral("start.json")));
    // The ids in the file are the same both times, so the second run finds its three messages
    // already stored and adds none.
    for (const char* expected : { "导入完成：3 条消息", "导入完成：0 条消息" }) {
        ImportSheet* content = openSheet();
        pick(content, path);
        QPointer<ImportSheet> guard(content);
        await(content->commit());
        // The sheet deletes itself after a successful commit. Waiting for that keeps the next
        // round from opening a second sheet above the old one.
        EXPECT_TRUE(waitUntil([&] { return !guard; }));
        EXPECT_EQ(toastText(), QString::fromUtf8(expected));
    }
    ASSERT_EQ(dialogs->openRequests.size(), 2);
    EXPECT_EQ(dialogs->openRequests[0].folder, TestHomeListener::home());
    EXPECT_EQ(dialogs->openRequests[1].folder, folder);
}

TEST_F(ImportSheetTest, JsonFileParsesSwapsAndCommits)
{
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("chat.json"), kJson));
    ASSERT_EQ(dialogs->openRequests.size(), 1);
    EXPECT_EQ(dialogs->openRequests[0].extensions, QStringList({ "json", "teamJson", "txt", "md", "zip" }));
    EXPECT_EQ(content->fileName(), QStringLiteral("chat.json"));
    EXPECT_EQ(content->status(), QStringLiteral("解析完成：共 3 条消息，点「导入」写入。"));
    EXPECT_EQ(roleSummary(content), QStringLiteral("角色：用户 2 条 · AI 1 条"));
    EXPECT_FALSE(content->panelExpanded());
    EXPECT_TRUE(content->findChild<QWidget*>(QStringLiteral("ImportRoleReviewHeader")));
    // While the panel is collapsed its rows do not exist at all, so the count further down shows
    // that expanding builds them.
    EXPECT_FALSE(content->findChild<QWidget*>(QStringLiteral("ImportRoleRow")));
    EXPECT_FALSE(content->findChild<QWidget*>(QStringLiteral("ImportManualPanel")));
    EXPECT_TRUE(modelRequests().isEmpty()); // a JSON file needs no layout analysis

    content->setPanelExpanded(true);
    EXPECT_EQ(content->findChildren<QWidget*>(QStringLiteral("ImportRoleRow")).size(), 3);
    // Copied before the swap, which changes the message in the sheet's list.
    const QString firstId = (*content->messages())[0].id();
    // The first message turns from user to assistant, so 2 and 1 become 1 and 2. Its id has to
    // stay, since the store merges by id.
    content->toggleMessageRole(0);
    EXPECT_EQ(roleSummary(content), QStringLiteral("角色：用户 1 条 · AI 2 条"));
    EXPECT_EQ((*content->messages())[0].id(), firstId);
    EXPECT_EQ((*content->messages())[0].role(), MessageRole::assistant);
    content->toggleMessageRole(7); // outside the list: nothing
    grab(QStringLiteral("import_sheet_json_light"));
    scrollToEnd(content);
    grab(QStringLiteral("import_sheet_json_end_light"));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_sheet_json_end_dark"));

    failBackup = true; // a failed safety copy does not stop the import
    QPointer<ImportSheet> guard(content);
    await(content->commit());
    // The step was tried exactly once, although it threw.
    EXPECT_EQ(backups, 1);
    EXPECT_TRUE(waitUntil([&] { return !guard; }));
    EXPECT_EQ(toastText(), QStringLiteral("导入完成：3 条消息"));
    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto stored = await(conversations->get(QStringLiteral("imp-1")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title(), QStringLiteral("周末计划"));
    EXPECT_FALSE(stored->isGroup());
    auto messages = await(container->readAsync(messageStoreProvider));
    const QList<ChatMessage> written = await(messages->readAll(QStringLiteral("imp-1")));
    ASSERT_EQ(written.size(), 3);
    // The role swapped in the sheet is the one that reached the store.
    EXPECT_EQ(written[0].role(), MessageRole::assistant);
}

TEST_F(ImportSheetTest, ExistingConversationKeepsItsTitle)
{
    auto conversations = await(container->readAsync(conversationStoreProvider));
    // The conversation is already here under the file's id, with a title of its own that the
    // file's title must not replace.
    await(conversations->upsert(Conversation::create(QStringLiteral("imp-1"), QStringLiteral("我的标题"))));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("chat.json"), kJson));
    await(content->commit());
    EXPECT_EQ(toastText(), QStringLiteral("导入完成：3 条消息"));
    EXPECT_EQ(await(conversations->get(QStringLiteral("imp-1")))->title(), QStringLiteral("我的标题"));
}

// The same message changed here and in the file: the store files a conflict and the toast
// says how many wait for a decision.
TEST_F(ImportSheetTest, ACommitThatMeetsChangedMessagesCountsTheConflicts)
{
    auto conversations = await(container->readAsync(conversationStoreProvider));
    await(conversations->upsert(Conversation::create(QStringLiteral("imp-1"), QStringLiteral("我的标题"))));
    auto messages = await(container->readAsync(messageStoreProvider));
    ChatMessage::CreateOptions options;
    // The id is one of the file's three, with a different text and the same role, so m1 and m3 are
    // new and m2 is the conflict.
    options.id = QStringLiteral("m2");
    await(messages->insertOrMerge(ChatMessage::create(QStringLiteral("本机改过的回答"),
        QStringLiteral("imp-1"), QStringLiteral("dev-a"), MessageRole::assistant, options)));

    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("chat.json"), kJson));
    await(content->commit());
    // Two messages added; the third waits as a conflict, the row unchanged until decided.
    EXPECT_EQ(toastText(), QStringLiteral("导入完成：2 条消息，1 条冲突待裁决"));
    EXPECT_EQ(await(conversations->get(QStringLiteral("imp-1")))->title(), QStringLiteral("我的标题"));
    const QList<ConflictRecord> conflicts = await(messages->readConflicts());
    // The conflict is kept as a record beside the messages; m2's row keeps the local text for now.
    ASSERT_EQ(conflicts.size(), 1);

    // Importing the same file again merges by id: nothing new, and the conflict is not filed twice.
    content = openSheet();
    // m1 and m3 are known by now and m2 already has its record, so neither number in the toast has
    // anything to count.
    pick(content, writeFile(QStringLiteral("chat.json"), kJson));
    await(content->commit());
    EXPECT_EQ(toastText(), QStringLiteral("导入完成：0 条消息"));
    // Still m1, m2 and m3: the file's version of m2 was not stored as a row of its own.
    EXPECT_EQ(await(messages->readAll(QStringLiteral("imp-1"))).size(), 3);
}

TEST_F(ImportSheetTest, TeamJsonMakesAGroupWithItsMembers)
{
    ImportSheet* content = openSheet();
    // The file itself says that it is a group and who belongs to it, and both facts have to
    // survive the import.
    pick(content, writeFile(QStringLiteral("group.teamJson"), kTeam));
    EXPECT_EQ(content->status(), QStringLiteral("解析完成：共 2 条消息，点「导入」写入。"));
    await(content->commit());
    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto stored = await(conversations->get(QStringLiteral("team-1")));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isGroup());
    EXPECT_EQ(stored->memberIds(), QStringList({ "a", "b" }));
}

// The conversation list's batch export: every conversation in it is imported as its own.
TEST_F(ImportSheetTest, ABatchFileImportsEveryConversation)
{
    // The bytes come from the app's own batch export, so this also checks that the importer
    // understands what the exporter writes. The third conversation has no entry in the message map
    // and is exported empty.
    const QByteArray bytes
        = renderBatchExport({ Conversation::create(QStringLiteral("b-1"), QStringLiteral("周末")),
                                Conversation::create(QStringLiteral("b-2"), QStringLiteral("读书")),
                                Conversation::create(QStringLiteral("b-3"), QStringLiteral("空的")) },
            { { "b-1",
                  { storedMessage("m-1", "b-1", MessageRole::user, "周末去哪儿？"),
                      storedMessage("m-2", "b-1", MessageRole::assistant, "去爬山。") } },
                { "b-2", { storedMessage("m-3", "b-2", MessageRole::user, "推荐一本书。") } } });
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("morrowick-conversations.json"), bytes));
    EXPECT_EQ(content->status(), QStringLiteral("解析完成：共 3 条消息，点「导入」写入。"));
    EXPECT_EQ(roleSummary(content), QStringLiteral("角色：用户 2 条 · AI 1 条"));
    content->setPanelExpanded(true);
    // The review panel lists the messages of all conversations in one run.
    EXPECT_EQ(content->findChildren<QWidget*>(QStringLiteral("ImportRoleRow")).size(), 3);
    grab(QStringLiteral("import_sheet_batch_light"));
    scrollToEnd(content);
    grab(QStringLiteral("import_sheet_batch_end_light"));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_sheet_batch_end_dark"));
    // The index counts across conversations: 0 and 1 belong to b-1, so 2 is the only message of
    // b-2.
    content->toggleMessageRole(2);

    await(content->commit());
    // The file holds three conversations but the toast counts two, because the empty one is left
    // out.
    EXPECT_EQ(toastText(), QStringLiteral("导入完成：2 个会话、3 条消息"));
    auto conversations = await(container->readAsync(conversationStoreProvider));
    const std::optional<Conversation> first = await(conversations->get(QStringLiteral("b-1")));
    const std::optional<Conversation> second = await(conversations->get(QStringLiteral("b-2")));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->title(), QStringLiteral("周末"));
    EXPECT_EQ(second->title(), QStringLiteral("读书"));
    // A conversation without messages is not created, not even with its title.
    EXPECT_FALSE(await(conversations->get(QStringLiteral("b-3"))));
    auto messages = await(container->readAsync(messageStoreProvider));
    ASSERT_EQ(await(messages->readAll(QStringLiteral("b-1"))).size(), 2);
    const QList<ChatMessage> inSecond = await(messages->readAll(QStringLiteral("b-2")));
    ASSERT_EQ(inSecond.size(), 1);
    EXPECT_EQ(inSecond[0].role(), MessageRole::assistant); // swapped before the commit
}

// A commit that the store stops part-way says how many messages it kept, and keeps them; one
// stopped before it stored anything says that the import failed, as before.
TEST_F(ImportSheetTest, ACommitStoppedPartWaySaysWhatWasKept)
{
    // One broken import. expectedStart is how the status must begin, and keptRows is how many
    // messages must be stored in the conversation named by kept.
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        QString expectedStart;
        QString kept;
        int keptRows;
    };
    // In the first case p-a's two messages are written before p-b fails, so the status speaks of 2
    // kept. In the second the very first message fails, so nothing is kept, and its sound second
    // message is not written either.
    const QList<Case> cases {
        { "batch whose second conversation fails", QStringLiteral("batch.json"),
            R"([{"id":"p-a","messages":[{"id":"1","role":"user","content":"一"},{"id":"2","role":"assistant","content":"二"}]},
                {"id":"p-b","messages":[{"id":"3","role":"user","content":"写不进去"}]}])",
            QStringLiteral("已导入 2 条消息后失败："), QStringLiteral("p-a"), 2 },
        { "one conversation whose first message fails", QStringLiteral("one.json"),
            R"({"id":"p-c","messages":[{"id":"1","role":"user","content":"写不进去"},{"id":"2","role":"assistant","content":"二"}]})",
            QStringLiteral("导入失败："), QStringLiteral("p-c"), 0 },
    };
    // The store refuses one message, as a full disk would.
    auto messages = await(container->readAsync(messageStoreProvider));
    // The condition looks at the text alone, so messages with other contents go through. ABORT
    // makes the insert fail with the given message, which the status has to pass on at its end.
    await(db->execute(
        QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON chat_messages "
                       "WHEN NEW.content = '写不进去' BEGIN SELECT RAISE(ABORT, '磁盘已满'); END")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportSheet* content = openSheet();
        pick(content, writeFile(c.file, c.bytes));
        await(content->commit());
        ASSERT_TRUE(content->status());
        // The status is prefix, then cause. Both ends are compared and the middle is left open, as
        // it may hold wording from the database layer.
        EXPECT_TRUE(content->status()->startsWith(c.expectedStart)) << content->status()->toStdString();
        EXPECT_TRUE(content->status()->endsWith(QStringLiteral("磁盘已满")))
            << content->status()->toStdString();
        EXPECT_EQ(await(messages->readAll(c.kept)).size(), c.keptRows);
        // The sheet stays usable after a failure, with its button still there for another attempt.
        EXPECT_TRUE(content->commitButton());
        // The loop variable is a reference into the list, so comparing addresses tells which case
        // is running. Pictures are taken for the first one only.
        if (&c == &cases.front()) {
            for (const int width : { 640, 700, 1280 }) {
                root->resize(width, 720);
                // Fits the page layer to the resized window before the sheet is drawn.
                pageLayer->setGeometry(root->rect());
                for (const bool dark : { false, true }) {
                    applyPalette(dark ? AppPalette::dark() : AppPalette::light());
                    scrollToEnd(content);
                    grab(
                        QStringLiteral("import_sheet_partial_%1_%2").arg(width).arg(dark ? "dark" : "light"));
                }
            }
            applyPalette(AppPalette::light());
        }
        // A failed commit leaves the sheet open, so it is closed by hand before the next case
        // opens its own.
        sheet->close(ui::ModalLayer::Rejected);
    }
}

TEST_F(ImportSheetTest, BrokenFilesShowTheirErrorAndTheSheetStaysUsable)
{
    // One sheet takes all the files in turn, so each pick has to replace what the one before it
    // left behind.
    ImportSheet* content = openSheet();
    // Cut off in the middle of an object, so the parser itself fails rather than a later check of
    // the contents.
    pick(content, writeFile(QStringLiteral("broken.json"), "{\"messages\": [ {\"role\": "));
    ASSERT_TRUE(content->status());
    EXPECT_TRUE(content->status()->startsWith(QStringLiteral("解析失败：不是合法的 JSON（")))
        << content->status()->toStdString();
    // There is no message list at all here, which differs from a log that was read but gave an
    // empty list.
    EXPECT_FALSE(content->messages());
    EXPECT_FALSE(content->commitButton());
    // In the error look, not as a note.
    EXPECT_TRUE(content->statusFailed());
    auto* box = content->findChild<ui::StatusBox*>(QStringLiteral("ImportStatusBox"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->state(), ui::StatusBox::State::failed);

    // White space alone counts as an unreadable file, without a question to the model.
    pick(content, writeFile(QStringLiteral("empty.txt"), "  \n"));
    EXPECT_TRUE(content->status()->startsWith(QStringLiteral("解析失败：")))
        << content->status()->toStdString();

    // This path was never written, so opening it fails; the sheet has to report that in its status
    // as well.
    pick(content, QDir(TestHomeListener::home()).filePath(QStringLiteral("missing.txt")));
    EXPECT_TRUE(content->status()->startsWith(QStringLiteral("解析失败：")));

    // A good file after three bad ones clears the error look and brings the commit button back.
    pick(content, writeFile(QStringLiteral("chat.json"), kJson));
    EXPECT_EQ(content->status(), QStringLiteral("解析完成：共 3 条消息，点「导入」写入。"));
    EXPECT_FALSE(content->statusFailed());
    EXPECT_TRUE(content->commitButton());
}

TEST_F(ImportSheetTest, TextLogReadWithTheModelsMarkers)
{
    // The JSON stands in the middle of prose and has to be picked out. Inside the raw string the
    // doubled backslashes are JSON escapes, so the pattern reaches the importer with single ones.
    // The note comes back in the status, in brackets.
    modelAnswers(QStringLiteral(
        R"(好的，分析如下：{"userMarkers":["【我】"],"assistantMarkers":["【AI】"],"timePattern":"\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\]","note":"方括号时间"} 以上。)"));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("log.txt"), kLog.toUtf8()));
    ASSERT_EQ(modelRequests().size(), 1);
    const LocalAiRequest asked = modelRequests().first();
    EXPECT_EQ(asked.header("authorization"), QByteArray("Bearer sk-import"));
    // The log goes to the model whole, between two lines of dashes; a log of this size must not be
    // shortened.
    EXPECT_TRUE(promptOf(asked).contains(QStringLiteral("---\n") + kLog + QStringLiteral("\n---\n")));
    EXPECT_DOUBLE_EQ(asked.json().at("temperature").get<double>(), 0.1);
    EXPECT_EQ(content->status(), QStringLiteral("自动识别完成：解析出 5 条消息（方括号时间）"));
    EXPECT_FALSE(content->analysisFailed());
    EXPECT_FALSE(content->panelExpanded());
    EXPECT_EQ(roleSummary(content), QStringLiteral("角色：用户 3 条 · AI 2 条"));
    EXPECT_EQ(content->title(), QStringLiteral("log.txt"));
    auto* header = content->findChild<QWidget*>(QStringLiteral("ImportManualHeader"));
    ASSERT_TRUE(header);
    EXPECT_FALSE(content->findChild<QWidget*>(QStringLiteral("ImportManualButton"))); // closed
    // Copied now, because the next pick replaces the sheet's conversation.
    const QString firstId = *content->conversationId();
    grab(QStringLiteral("import_sheet_text_light"));

    // Every pick of a log makes a conversation of its own.
    modelAnswers(QStringLiteral(R"({"userMarkers":["【我】"],"assistantMarkers":["【AI】"]})"));
    // The same file again, with an answer that has neither time pattern nor note: five turns are
    // still found and the status ends without brackets.
    pick(content, writeFile(QStringLiteral("log.txt"), kLog.toUtf8()));
    EXPECT_NE(*content->conversationId(), firstId);
    EXPECT_EQ(content->status(), QStringLiteral("自动识别完成：解析出 5 条消息"));

    // Only the second pick is written. The file's name serves as the title, since a text log
    // carries none of its own.
    await(content->commit());
    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto stored = await(conversations->get(*content->conversationId()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title(), QStringLiteral("log.txt"));
}

// Whatever goes wrong with the model, the built-in markers read the log and the manual
// marking is offered in red.
// Nothing can be confirmed while the model reads the layout: the messages that would be
// written are the ones the analysis decides on.
TEST_F(ImportSheetTest, NothingCanBeConfirmedWhileTheLayoutIsAnalysed)
{
    // The model's answer waits until the test sends it.
    std::shared_ptr<LocalAiStreamWriter> answer;
    LocalAiResponse held;
    // Hands the open response to the test instead of writing to it, which keeps the request
    // pending until the test answers.
    held.producer = [&](std::shared_ptr<LocalAiStreamWriter> writer) { answer = std::move(writer); };
    server.enqueue(kCompletions, held);
    ImportSheet* content = openSheet();
    // Counts how often the analysing state was seen. Without it, offered could be zero simply
    // because the state never occurred.
    int analysing = 0;
    int offered = 0;
    // Looks at each state the sheet announces and not just the final one, so even a button that
    // appears briefly is caught.
    QObject::connect(content, &ImportSheet::stateChanged, content, [&] {
        if (content->status() != QStringLiteral("正在自动识别聊天记录排版…"))
            return;
        ++analysing;
        if (content->commitButton() || content->messages())
            ++offered;
    });
    dialogs->openAnswers.push_back({ writeFile(QStringLiteral("log.txt"), kLog.toUtf8()) });
    // Kept and not awaited, because the pick cannot end before the test has sent the model's
    // answer.
    auto picking = content->pickFile();
    // Once the writer has arrived the request is at the server, so the sheet is certain to be in
    // the middle of the analysis.
    ASSERT_TRUE(waitUntil([&] { return answer != nullptr; }));
    EXPECT_EQ(content->status(), QStringLiteral("正在自动识别聊天记录排版…"));
    EXPECT_FALSE(content->commitButton());
    EXPECT_FALSE(content->findChild<QWidget*>(QStringLiteral("ImportRoleCard")));
    grab(QStringLiteral("import_sheet_analysing_light"));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_sheet_analysing_dark"));

    answer->write(QByteArray::fromStdString(LocalAiServer::completion(
        QStringLiteral(R"({"userMarkers":["【我】"],"assistantMarkers":["【AI】"]})"))
                                                .dump()));
    answer->finish();
    // The rest of the pick runs here: the answer is read, the log is split and the button appears.
    await(std::move(picking));
    EXPECT_GT(analysing, 0);
    EXPECT_EQ(offered, 0);
    EXPECT_EQ(content->status(), QStringLiteral("自动识别完成：解析出 5 条消息"));
    EXPECT_TRUE(content->commitButton());
    EXPECT_EQ(content->title(), QStringLiteral("log.txt"));
}

TEST_F(ImportSheetTest, TextLogFallsBackToTheBuiltInMarkersWhenTheModelCannotHelp)
{
    // A name for the trace and a script that queues the model's misbehaviour just before the file
    // is picked.
    struct Case {
        const char* name;
        std::function<void()> script;
    };
    // The cases go from no answer, through unreadable ones, to a readable but useless one. In the
    // last the marker occurs once in the log, and a single turn is not accepted as a successful
    // reading.
    const QList<Case> cases {
        { "server error",
            [&] { modelFails(LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 503)); } },
        { "no answer at all",
            [&] {
                LocalAiResponse gone;
                gone.closeWithoutAnswer = true;
                modelFails(gone);
            } },
        { "prose instead of JSON", [&] { modelAnswers(QStringLiteral("这份记录看不出格式。")); } },
        { "no markers",
            [&] { modelAnswers(QStringLiteral(R"({"userMarkers":[],"assistantMarkers":[]})")); } },
        { "markers that find one turn",
            [&] { modelAnswers(QStringLiteral(R"({"userMarkers":["聊天记录导出"]})")); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        ImportSheet* content = openSheet();
        pick(content, writeFile(QStringLiteral("log.md"), kLog.toUtf8()));
        EXPECT_TRUE(content->analysisFailed());
        // The panel opens by itself after a failed analysis, so the button for marking by hand is
        // in view.
        EXPECT_TRUE(content->panelExpanded());
        ASSERT_TRUE(content->messages());
        // The five turns come from the built-in markers, so the count is the same whatever went
        // wrong with the model.
        EXPECT_EQ(content->messages()->size(), 5);
        EXPECT_EQ(content->status(), kFallbackFive);
        EXPECT_TRUE(content->findChild<QWidget*>(QStringLiteral("ImportManualButton")));
        sheet->close(ui::ModalLayer::Rejected);
    }
    // A connection dropped without an answer is sent once more by the network stack.
    EXPECT_GE(modelRequests().size(), cases.size());
}

// Without the user's consent to send data to the AI service nothing leaves the machine: the
// built-in markers read the log, and a marking is read from its heads alone.
TEST_F(ImportSheetTest, WithoutConsentTheLogNeverReachesTheModel)
{
    compliance.perRecipientConsent = true;
    // The container may already hold the earlier settings and a client built under them, so both
    // are dropped before the sheet asks for them.
    container->invalidate(platformComplianceProvider);
    container->invalidate(aiProviderProvider);
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("log.txt"), kLog.toUtf8()));
    EXPECT_EQ(content->status(), kFallbackFive);
    EXPECT_TRUE(content->analysisFailed());

    // remark() waits for the page, so it has to be pending while the helper fills that page in.
    auto remarking = content->remark();
    // The passages are the words of two turns. The line in front of each, with its role name, is
    // what supplies the marker.
    markAndFinish(root.get(), QStringLiteral("去城郊爬山怎么样？"), QStringLiteral("帮我想一个周末去处。"));
    await(std::move(remarking));
    // The one undecided line is the log's own heading, which stands before the first head.
    EXPECT_EQ(content->status(), QStringLiteral("已按你标注的标记重新识别：5 条消息（1 行待定夺）"));
    EXPECT_TRUE(modelRequests().isEmpty());
}

TEST_F(ImportSheetTest, ALogNoRuleCanReadAsksForManualMarking)
{
    modelFails(LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 500));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("odd.txt"), kOddLog.toUtf8()));
    ASSERT_TRUE(content->messages());
    // The list exists but is empty: the file was read, yet no turn was found in it. That is why
    // the role card and the commit button are shown.
    EXPECT_TRUE(content->messages()->isEmpty());
    EXPECT_EQ(content->status(), kFallbackNone);
    EXPECT_TRUE(content->findChild<QWidget*>(QStringLiteral("ImportRoleCard")));
    EXPECT_TRUE(content->findChild<QWidget*>(QStringLiteral("ImportManualButton")));
    ASSERT_TRUE(content->commitButton());
    await(content->commit()); // nothing to write: nothing happens
    // The commit returns before its safety copy, so pressing the button with nothing to write
    // leaves no backup behind.
    EXPECT_EQ(backups, 0);
    EXPECT_EQ(content->status(), kFallbackNone);
    grab(QStringLiteral("import_sheet_text_fallback_light"));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_sheet_text_fallback_dark"));
}

TEST_F(ImportSheetTest, ManualMarkingAskedOfTheModelReplacesTheMessages)
{
    // Two answers are needed in this test: this failure for the pick, and the one queued further
    // down for the marking.
    modelFails(LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 500));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("odd.txt"), kOddLog.toUtf8()));
    ASSERT_TRUE(content->analysisFailed());

    // The answer comes in a Markdown code fence, which has to be stripped before the JSON is read.
    modelAnswers(QStringLiteral("```json\n{\"userMarkers\":[\"小明说\"],\"assistantMarkers\":[\"机器人回复\"]"
                                ",\"note\":\"括号里是时间\"}\n```"));
    auto remarking = content->remark();
    markAndFinish(root.get(), QStringLiteral("火锅怎么样？"), QStringLiteral("今晚吃什么？"));
    await(std::move(remarking));
    ASSERT_EQ(modelRequests().size(), 2);
    const LocalAiRequest asked = modelRequests().last();
    // The marking is asked at temperature 0, while the first look at a log uses 0.1.
    EXPECT_DOUBLE_EQ(asked.json().at("temperature").get<double>(), 0.0);
    // The prompt quotes the whole line in front of each marked passage; the model then shortens it
    // to the part that repeats.
    EXPECT_TRUE(promptOf(asked).contains(QStringLiteral("「机器人回复（晚上八点）」")));
    EXPECT_TRUE(promptOf(asked).contains(QStringLiteral("「小明说（晚上八点）」")));
    ASSERT_TRUE(content->messages());
    ASSERT_EQ(content->messages()->size(), 3);
    EXPECT_EQ(roleSummary(content), QStringLiteral("角色：用户 2 条 · AI 1 条"));
    EXPECT_FALSE(content->analysisFailed());
    // The panel stays open after a successful marking, so the user can check the new roles at
    // once.
    EXPECT_TRUE(content->panelExpanded());
    EXPECT_EQ(content->status(), QStringLiteral("已按你标注的标记重新识别：3 条消息"));
}

TEST_F(ImportSheetTest, ManualMarkingReplacesTheMessagesAndListsUnplacedLines)
{
    QString log;
    // Twelve lines before the log proper that belong to no turn, enough to exceed what the sheet
    // lists.
    for (int i = 1; i <= 12; ++i)
        log += QStringLiteral("前言第 ") + QString::number(i) + QStringLiteral(" 行\n");
    log += kLog;
    modelFails(LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 500));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("log.txt"), log.toUtf8()));
    ASSERT_TRUE(content->analysisFailed());

    // The model cannot help either: the heads the user marked become the markers.
    modelFails(LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 500));
    // The model's second failure is already queued, so this run has to get by with the heads of
    // the two passages.
    auto remarking = content->remark();
    markAndFinish(root.get(), QStringLiteral("去城郊爬山怎么样？"), QStringLiteral("帮我想一个周末去处。"));
    await(std::move(remarking));
    EXPECT_EQ(modelRequests().size(), 2);
    ASSERT_TRUE(content->messages());
    EXPECT_EQ(content->messages()->size(), 5);
    EXPECT_FALSE(content->analysisFailed());
    EXPECT_TRUE(content->panelExpanded());
    EXPECT_EQ(content->unclassifiedLines().size(), 13); // the 12 lines and the export's own title
    EXPECT_EQ(content->status(), QStringLiteral("已按你标注的标记重新识别：5 条消息（13 行待定夺）"));
    // The sheet shows at most 10 undecided lines and sums up the others: 13 - 10 = 3.
    EXPECT_EQ(content->findChildren<ui::Label*>(QStringLiteral("ImportUnclassifiedLine")).size(), 10);
    auto* more = content->findChild<ui::Label*>(QStringLiteral("ImportUnclassifiedMore"));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text(), QStringLiteral("…还有 3 行"));
    grab(QStringLiteral("import_sheet_unclassified_light"));
    scrollToEnd(content);
    grab(QStringLiteral("import_sheet_unclassified_end_light"));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_sheet_unclassified_end_dark"));
}

// A marking whose markers find a single turn is no improvement: the earlier messages stay.
TEST_F(ImportSheetTest, ManualMarkingThatFindsOneMessageKeepsTheEarlierOnes)
{
    modelFails(LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 500));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("log.txt"), kLog.toUtf8()));
    ASSERT_EQ(content->status(), kFallbackFive);
    // A copy, since the list in the sheet may be replaced by the marking.
    const QList<ChatMessage> before = *content->messages();

    // This marker matches the log's heading, which occurs once, so the new reading would hold a
    // single turn.
    modelAnswers(QStringLiteral(R"({"userMarkers":["聊天记录导出"],"assistantMarkers":[]})"));
    auto remarking = content->remark();
    markAndFinish(root.get(), QStringLiteral("去城郊爬山怎么样？"), QStringLiteral("帮我想一个周末去处。"));
    await(std::move(remarking));
    EXPECT_EQ(
        content->status(), QStringLiteral("这次标注未能解析出消息，请框选更典型的 AI 段和人说的话再试。"));
    ASSERT_TRUE(content->messages());
    // The size alone would not show that the messages were kept, as a fresh reading by the
    // built-in markers also gives five; the ids below do.
    ASSERT_EQ(content->messages()->size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ((*content->messages())[i].id(), before[i].id());
    // The earlier failure stays in force, so marking by hand is still offered.
    EXPECT_TRUE(content->analysisFailed());
    EXPECT_TRUE(content->unclassifiedLines().isEmpty());
}

// Neither the model nor the marked heads give markers: the sheet asks for better passages.
TEST_F(ImportSheetTest, ManualMarkingWithoutUsableHeadsAsksForBetterPassages)
{
    // Two plain lines without any role name, so neither the built-in markers nor a marking can
    // find a head.
    const QString log = QStringLiteral("这是一段很长的开场白并且前面没有任何角色标记的文字\n"
                                       "第二段同样没有标记只是普通的文字内容而已\n");
    modelFails(LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 500));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("plain.txt"), log.toUtf8()));
    ASSERT_EQ(content->status(), kFallbackNone);

    // A valid answer without markers. The sheet then turns to the marked passages themselves,
    // which have no usable head either.
    modelAnswers(QStringLiteral(R"({"userMarkers":[],"assistantMarkers":[],"note":"该侧标记不明确"})"));
    auto remarking = content->remark();
    // The first passage has nothing in front of it; the head of the second is a whole line
    // of more than 20 characters.
    markAndFinish(root.get(), QStringLiteral("这是一段很长的开场白并且前面没有任何角色标记的文字"),
        QStringLiteral("第二段同样没有标记只是普通的文字内容而已"));
    await(std::move(remarking));
    EXPECT_EQ(
        content->status(), QStringLiteral("没能识别你标注的标记，请框选更典型的 AI 段和人说的话再试。"));
    EXPECT_TRUE(content->messages()->isEmpty());
    EXPECT_TRUE(content->analysisFailed());
    // The busy state has to end on this path as well, or the user could not try again.
    EXPECT_FALSE(content->isBusy());
}

TEST_F(ImportSheetTest, LeavingTheAnchorPageChangesNothing)
{
    modelFails(LocalAiResponse::json(Json::parse(R"({"error":{"message":"busy"}})"), 500));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("log.txt"), kLog.toUtf8()));
    // Copied, so that it can be compared after the page has been left.
    const std::optional<QString> status = content->status();
    auto remarking = content->remark();
    ManualAnchorSheet* marking = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (marking = root->findChild<ManualAnchorSheet*>()) != nullptr; }));
    ui::SheetHeader* header = nullptr;
    // The import sheet and the marking page may each have a header in the window, so the right one
    // is found by its title.
    for (ui::SheetHeader* h : root->findChildren<ui::SheetHeader*>()) {
        if (h->title() == QStringLiteral("手动标注角色"))
            header = h;
    }
    ASSERT_TRUE(header);
    // Leaves the page as its close button would, without finish(), so remark() ends without any
    // passages.
    Q_EMIT header->closeRequested();
    await(std::move(remarking));
    EXPECT_EQ(content->status(), status);
    // The one request came from the pick; leaving the page asks the model nothing.
    EXPECT_EQ(modelRequests().size(), 1);
}

TEST_F(ImportSheetTest, UnclassifiedAndReviewLinesAreCut)
{
    // The limit is 80 characters after the bullet: 81 are cut to 80 with an ellipsis, while
    // exactly 80 stay as they are, without one.
    EXPECT_EQ(ImportSheet::unclassifiedLineText(QString(81, QLatin1Char('x'))),
        QStringLiteral("· ") + QString(80, QLatin1Char('x')) + QStringLiteral("…"));
    EXPECT_EQ(ImportSheet::unclassifiedLineText(QString(80, QLatin1Char('x'))),
        QStringLiteral("· ") + QString(80, QLatin1Char('x')));
    // A run of spaces, line breaks and tabs becomes one space, so a message fits on one line of
    // the review panel.
    EXPECT_EQ(ImportSheet::reviewText(QStringLiteral("a \n\t b")), QStringLiteral("a b"));
    // Review rows are cut at 40 characters: 41 become 40 and an ellipsis.
    EXPECT_EQ(ImportSheet::reviewText(QString(41, QLatin1Char('y'))),
        QString(40, QLatin1Char('y')) + QStringLiteral("…"));
}

} // namespace
