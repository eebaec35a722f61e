#include "core/clock.h"
#include "core/di/provider_container.h"
#include "features/ai/ai_providers.h"
#include "features/chat/store_providers.h"
#include "features/import/ui/deepseek_zip_import_wizard.h"
#include "features/import/ui/import_sheet.h"
#include "features/import/ui/manual_anchor_sheet.h"
#include "import/import_backup.h"
#include "state/chat_controller.h"
#include "support/fake_ai_provider.h"
#include "support/qt_helpers.h"
#include "support/scripted_file_dialogs.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "support/zip_builder.h"
#include "sync/killer_file_store.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/kit_fixture.h"
#include "ui/label.h"
#include "ui/icon_button.h"
#include "ui/text_area.h"
#include "ui/text_field.h"

#include <QDir>
#include <QFile>
#include <QPointer>

namespace {

QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

const char* kJson = R"({"id":"imp-1","title":"周末计划","messages":[
    {"id":"m1","role":"user","content":"帮我想一个周末去处。","inserted_at":1714530600},
    {"id":"m2","role":"assistant","content":"去城郊爬山怎么样？\n\n  带上水。","inserted_at":1714530660},
    {"id":"m3","role":"user","content":"好主意","inserted_at":1714530720}]})";

const char* kTeam = R"({"id":"team-1","title":"群聊","is_group":true,"member_ids":["a","b"],"messages":[
    {"id":"t1","role":"user","content":"大家好","inserted_at":1714530600},
    {"id":"t2","role":"assistant","content":"你好","speaker_name":"甲","inserted_at":1714530660}]})";

QByteArray session(const char* id, const char* title)
{
    return QByteArray(R"({"id":")") + id + R"(","title":")" + title
        + R"(","updated_at":"2024-05-02T00:00:00Z","inserted_at":"2024-05-01T08:00:00+08:00","messages":[
        {"id":"u1","role":"user","inserted_at":"2024-05-01T10:00:00Z","fragments":[{"type":"REQUEST","content":"你好"}]},
        {"id":"a1","role":"assistant","inserted_at":"2024-05-01T10:00:05Z","fragments":[{"type":"RESPONSE","content":"你好！"}]}]})";
}

const QString kLog = QStringLiteral(
    "聊天记录导出\n\n"
    "【我】[2026-11-19 19:44]\n帮我想一个周末去处。\n\n"
    "【AI】[2026-11-19 19:45]\n去城郊爬山怎么样？\n\n"
    "【我】[2026-11-19 19:46]\n好主意，还有别的吗？\n\n"
    "【AI】[2026-11-19 19:47]\n也可以去看展。\n\n"
    "【我】[2026-11-19 19:48]\n谢谢！\n");

class ImportSheetTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        Clock::setInstance(std::make_shared<ManualClock>(utc("2026-12-01T02:00:00Z").toMSecsSinceEpoch()));
        dialogs = std::make_shared<ScriptedFileDialogs>();
        FileDialogs::setInstance(dialogs);
        model = std::make_shared<FakeAiProvider>();
        container = std::make_unique<di::ProviderContainer>();
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-a"));
        container->overrideProvider(apiKeyConfiguredProvider, [this](di::Ref) -> QCoro::Task<bool> {
            const bool configured = keyConfigured;
            co_return configured;
        });
        container->overrideProvider(aiProviderProvider,
            [provider = model](di::Ref) -> QCoro::Task<std::shared_ptr<AiProvider>> {
                std::shared_ptr<AiProvider> same = provider;
                co_return same;
            });
        container->overrideProvider(importBackupStepProvider, [this](di::Ref) -> ImportBackupStep {
            return [this](di::ProviderContainer*) -> QCoro::Task<void> {
                ++backups;
                if (failBackup)
                    throw std::runtime_error("disk full");
                co_return;
            };
        });
    }

    void TearDown() override
    {
        KitTest::TearDown();
        container.reset();
        FileDialogs::setInstance(nullptr);
        Clock::setInstance(nullptr);
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(TestHomeListener::home()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    ImportSheet* openSheet()
    {
        sheet = ImportSheet::open(page, container.get());
        auto* content = qobject_cast<ImportSheet*>(sheet->content());
        EXPECT_TRUE(content);
        return content;
    }

    void pick(ImportSheet* content, const QString& path)
    {
        dialogs->openAnswers.push_back({ path });
        await(content->pickFile());
    }

    QString toastText() const
    {
        AppToast* toast = AppToast::current(root.get());
        return toast ? toast->message() : QString();
    }

    void grab(const QString& name)
    {
        QCoreApplication::processEvents();
        grabToPng(root.get(), name);
    }

    QString roleSummary(ImportSheet* content) const
    {
        auto* label = content->findChild<ui::Label*>(QStringLiteral("ImportRoleSummary"));
        return label ? label->text() : QString();
    }

    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::shared_ptr<FakeAiProvider> model;
    QPointer<ui::BottomSheet> sheet;
    bool keyConfigured = true;
    int backups = 0;
    bool failBackup = false;
};

TEST_F(ImportSheetTest, WithoutAnApiKeyNoDialogOpens)
{
    keyConfigured = false;
    ImportSheet* content = openSheet();
    for (const char* name : { "a.json", "b.zip" }) {
        dialogs->openAnswers.push_back({ writeFile(QString::fromLatin1(name), kJson) });
        await(content->pickFile());
        EXPECT_TRUE(dialogs->openRequests.isEmpty());
        EXPECT_EQ(toastText(), QStringLiteral("请先到「全局设置」配置可用的大模型 API Key，再导入对话"));
        EXPECT_FALSE(content->fileName());
    }
}

TEST_F(ImportSheetTest, JsonFileParsesSwapsAndCommits)
{
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("chat.json"), kJson));
    ASSERT_EQ(dialogs->openRequests.size(), 1);
    EXPECT_EQ(dialogs->openRequests[0].extensions,
        QStringList({ "json", "teamJson", "txt", "md", "zip" }));
    EXPECT_EQ(content->fileName(), QStringLiteral("chat.json"));
    EXPECT_EQ(content->status(), QStringLiteral("解析完成：共 3 条消息，点「导入」写入。"));
    EXPECT_EQ(roleSummary(content), QStringLiteral("角色：用户 2 条 · AI 1 条"));
    EXPECT_FALSE(content->panelExpanded());
    EXPECT_TRUE(content->findChild<QWidget*>(QStringLiteral("ImportRoleReviewHeader")));
    EXPECT_FALSE(content->findChild<QWidget*>(QStringLiteral("ImportRoleRow")));
    EXPECT_FALSE(content->findChild<QWidget*>(QStringLiteral("ImportManualPanel")));
    EXPECT_EQ(model->replyCalls().size(), 0);

    content->setPanelExpanded(true);
    EXPECT_EQ(content->findChildren<QWidget*>(QStringLiteral("ImportRoleRow")).size(), 3);
    const QString firstId = (*content->messages())[0].id();
    content->toggleMessageRole(0);
    EXPECT_EQ(roleSummary(content), QStringLiteral("角色：用户 1 条 · AI 2 条"));
    EXPECT_EQ((*content->messages())[0].id(), firstId);
    EXPECT_EQ((*content->messages())[0].role(), MessageRole::assistant);
    content->toggleMessageRole(7); // outside the list: nothing
    grab(QStringLiteral("import_sheet_json_light"));

    failBackup = true; // a failed safety copy does not stop the import
    QPointer<ImportSheet> guard(content);
    await(content->commit());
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
    EXPECT_EQ(written[0].role(), MessageRole::assistant);
}

TEST_F(ImportSheetTest, ExistingConversationKeepsItsTitle)
{
    auto conversations = await(container->readAsync(conversationStoreProvider));
    await(conversations->upsert(Conversation::create(QStringLiteral("imp-1"), QStringLiteral("我的标题"))));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("chat.json"), kJson));
    await(content->commit());
    EXPECT_EQ(toastText(), QStringLiteral("导入完成：3 条消息"));
    EXPECT_EQ(await(conversations->get(QStringLiteral("imp-1")))->title(), QStringLiteral("我的标题"));
}

TEST_F(ImportSheetTest, TeamJsonMakesAGroupWithItsMembers)
{
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("group.teamJson"), kTeam));
    EXPECT_EQ(content->status(), QStringLiteral("解析完成：共 2 条消息，点「导入」写入。"));
    await(content->commit());
    auto conversations = await(container->readAsync(conversationStoreProvider));
    auto stored = await(conversations->get(QStringLiteral("team-1")));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isGroup());
    EXPECT_EQ(stored->memberIds(), QStringList({ "a", "b" }));
}

TEST_F(ImportSheetTest, BrokenFilesShowTheirErrorAndTheSheetStaysUsable)
{
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("broken.json"), "{\"messages\": [ {\"role\": "));
    ASSERT_TRUE(content->status());
    EXPECT_TRUE(content->status()->startsWith(QStringLiteral("解析失败："))) << content->status()->toStdString();
    EXPECT_FALSE(content->messages());
    EXPECT_FALSE(content->commitButton());

    pick(content, QDir(TestHomeListener::home()).filePath(QStringLiteral("missing.txt")));
    EXPECT_TRUE(content->status()->startsWith(QStringLiteral("解析失败：")));

    pick(content, writeFile(QStringLiteral("chat.json"), kJson));
    EXPECT_EQ(content->status(), QStringLiteral("解析完成：共 3 条消息，点「导入」写入。"));
    EXPECT_TRUE(content->commitButton());
}

TEST_F(ImportSheetTest, TextLogWithModelMarkers)
{
    model->enqueueReply(QStringLiteral(
        R"({"userMarkers":["【我】"],"assistantMarkers":["【AI】"],"timePattern":"\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\]","note":"方括号时间"})"));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("log.txt"), kLog.toUtf8()));
    EXPECT_EQ(model->replyCalls().size(), 1);
    EXPECT_EQ(content->status(), QStringLiteral("自动识别完成：解析出 5 条消息（方括号时间）"));
    EXPECT_FALSE(content->analysisFailed());
    EXPECT_FALSE(content->panelExpanded());
    EXPECT_EQ(roleSummary(content), QStringLiteral("角色：用户 3 条 · AI 2 条"));
    EXPECT_EQ(content->title(), QStringLiteral("log.txt"));
    const QString firstId = *content->conversationId();

    model->enqueueReply(QStringLiteral(R"({"userMarkers":["【我】"],"assistantMarkers":["【AI】"]})"));
    pick(content, writeFile(QStringLiteral("log.txt"), kLog.toUtf8()));
    EXPECT_NE(*content->conversationId(), firstId);
}

TEST_F(ImportSheetTest, TextLogFallsBackToBuiltInMarkersWhenTheModelFails)
{
    model->enqueueReplyError(std::runtime_error("connection refused"));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("log.md"), kLog.toUtf8()));
    EXPECT_TRUE(content->analysisFailed());
    EXPECT_TRUE(content->panelExpanded());
    ASSERT_TRUE(content->messages());
    const int n = content->messages()->size();
    if (n > 0) {
        EXPECT_EQ(content->status(), QStringLiteral("自动识别效果不佳，已用内置规则临时解析出 ") + QString::number(n)
                + QStringLiteral(" 条。\n⚠ 若角色不对，请用下方红框里的「手动标注」修正后再导入。"));
    } else {
        EXPECT_EQ(content->status(), QStringLiteral("自动识别失败。⚠ 请用下方红框里的「手动标注」标出两段话后再导入。"));
    }
    EXPECT_TRUE(content->findChild<QWidget*>(QStringLiteral("ImportManualButton")));
    grab(QStringLiteral("import_sheet_text_fallback_light"));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_sheet_text_fallback_dark"));
}

// Marks one AI passage and one own passage in the anchor page that remark() opens.
void markAndFinish(QWidget* root, const QString& ai, const QString& human)
{
    ManualAnchorSheet* marking = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (marking = root->findChild<ManualAnchorSheet*>()) != nullptr; }));
    marking->aiField()->setText(ai);
    marking->humanField()->setText(human);
    marking->finish();
}

TEST_F(ImportSheetTest, ManualMarkingReplacesTheMessagesAndListsUnplacedLines)
{
    QString log;
    for (int i = 1; i <= 12; ++i)
        log += QStringLiteral("前言第 ") + QString::number(i) + QStringLiteral(" 行\n");
    log += kLog;
    model->enqueueReplyError(std::runtime_error("connection refused"));
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("log.txt"), log.toUtf8()));
    ASSERT_TRUE(content->analysisFailed());

    // The model cannot help either: the heads the user marked become the markers.
    model->enqueueReplyError(std::runtime_error("connection refused"));
    auto remarking = content->remark();
    markAndFinish(root.get(), QStringLiteral("去城郊爬山怎么样？"), QStringLiteral("帮我想一个周末去处。"));
    await(std::move(remarking));
    ASSERT_TRUE(content->messages());
    EXPECT_EQ(content->messages()->size(), 5);
    EXPECT_FALSE(content->analysisFailed());
    EXPECT_TRUE(content->panelExpanded());
    EXPECT_EQ(content->unclassifiedLines().size(), 13); // the 12 lines and the export's own title
    EXPECT_EQ(content->status(), QStringLiteral("已按你标注的标记重新识别：5 条消息（13 行待定夺）"));
    EXPECT_EQ(content->findChildren<ui::Label*>(QStringLiteral("ImportUnclassifiedLine")).size(), 10);
    auto* more = content->findChild<ui::Label*>(QStringLiteral("ImportUnclassifiedMore"));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text(), QStringLiteral("…还有 3 行"));
    grab(QStringLiteral("import_sheet_unclassified_light"));
}

TEST_F(ImportSheetTest, UnclassifiedLinesListTenAndTheRest)
{
    EXPECT_EQ(ImportSheet::unclassifiedLineText(QString(81, QLatin1Char('x'))),
        QStringLiteral("· ") + QString(80, QLatin1Char('x')) + QStringLiteral("…"));
    EXPECT_EQ(ImportSheet::unclassifiedLineText(QStringLiteral("短")), QStringLiteral("· 短"));
    EXPECT_EQ(ImportSheet::reviewText(QStringLiteral("a \n\t b")), QStringLiteral("a b"));
    EXPECT_EQ(ImportSheet::reviewText(QString(41, QLatin1Char('y'))), QString(40, QLatin1Char('y')) + QStringLiteral("…"));
}

TEST_F(ImportSheetTest, DamagedZipShowsTheReadersMessageAlone)
{
    ImportSheet* content = openSheet();
    pick(content, writeFile(QStringLiteral("export.zip"), "this is not a zip archive"));
    ASSERT_TRUE(content->status());
    EXPECT_FALSE(content->status()->startsWith(QStringLiteral("ZIP 导入失败：")));
    EXPECT_FALSE(content->isBusy());
    EXPECT_FALSE(content->messages());
}

TEST_F(ImportSheetTest, ZipWizardListsSearchesSelectsAndImports)
{
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "Weekend Plan") },
        { "chat_sessions/s-2.json", session("s-2", "读书笔记") }, { "chat_sessions/s-3.json", session("s-3", "旅行") },
        { "chat_sessions/bad.json", "{oops" } });
    // s-3 is there already: the run counts it as existing.
    auto conversations = await(container->readAsync(conversationStoreProvider));
    await(conversations->upsert(Conversation::create(
        DeepSeekZipImport::conversationIdFor(QStringLiteral("s-3")), QStringLiteral("旅行"))));

    ImportSheet* content = openSheet();
    QPointer<DeepSeekZipImportWizard> wizard;
    QObject::connect(content, &ImportSheet::zipWizardOpened, content,
        [&](QWidget* w) { wizard = qobject_cast<DeepSeekZipImportWizard*>(w); });
    dialogs->openAnswers.push_back({ writeFile(QStringLiteral("export.zip"), zip) });
    auto picking = content->pickFile();
    ASSERT_TRUE(waitUntil([&] { return !wizard.isNull(); }));
    EXPECT_EQ(content->status(), QStringLiteral("已识别 3 个会话，请在向导中勾选需要导入的对话。"));
    EXPECT_EQ(wizard->countText(), QStringLiteral("找到 3 个会话，1 个会话文件无法读取"));
    EXPECT_TRUE(wizard->selection().isEmpty());
    EXPECT_FALSE(wizard->mainButton()->isEnabled());
    EXPECT_FALSE(wizard->clearButton()->isEnabled());

    wizard->searchField()->setText(QStringLiteral("  WEEKEND "));
    EXPECT_EQ(wizard->search(), QStringLiteral("weekend"));
    EXPECT_EQ(wizard->visibleSessions().size(), 1);
    wizard->selectAll(); // also the sessions the search hides
    EXPECT_EQ(wizard->selection().size(), 3);
    EXPECT_FALSE(wizard->selectAllButton()->isEnabled());
    wizard->searchField()->setText(QStringLiteral("没有这个"));
    EXPECT_TRUE(wizard->findChild<QWidget*>(QStringLiteral("ZipWizardEmpty")));
    wizard->searchField()->setText(QString());
    wizard->setTicked(DeepSeekZipImport::conversationIdFor(QStringLiteral("s-2")), false);
    EXPECT_EQ(wizard->selectedText(), QStringLiteral("已选 2 个"));
    grab(QStringLiteral("import_zip_wizard_light"));

    wizard->pressMain();
    EXPECT_TRUE(wizard->isImporting());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(wizard, &escape); // a run cannot be walked away from
    EXPECT_FALSE(wizard->isFinished());
    ASSERT_TRUE(waitUntil([&] { return !wizard->isImporting(); }));
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(wizard->result(), QStringLiteral("已导入 1 个会话，已有 1 个。"));
    EXPECT_TRUE(wizard->selection().isEmpty());
    EXPECT_EQ(wizard->mainButton()->text(), QStringLiteral("完成"));
    EXPECT_TRUE(await(conversations->get(DeepSeekZipImport::conversationIdFor(QStringLiteral("s-1")))));
    EXPECT_FALSE(await(conversations->get(DeepSeekZipImport::conversationIdFor(QStringLiteral("s-2")))));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_zip_wizard_result_dark"));

    QPointer<ImportSheet> guard(content);
    wizard->pressMain();
    await(std::move(picking));
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
}

TEST_F(ImportSheetTest, ZipWizardClosedWithItsCloseButtonKeepsTheSheet)
{
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "一") } });
    ImportSheet* content = openSheet();
    QPointer<DeepSeekZipImportWizard> wizard;
    QObject::connect(content, &ImportSheet::zipWizardOpened, content,
        [&](QWidget* w) { wizard = qobject_cast<DeepSeekZipImportWizard*>(w); });
    dialogs->openAnswers.push_back({ writeFile(QStringLiteral("export.zip"), zip) });
    auto picking = content->pickFile();
    ASSERT_TRUE(waitUntil([&] { return !wizard.isNull(); }));
    wizard->closeButton()->click();
    await(std::move(picking));
    EXPECT_EQ(content->status(), QStringLiteral("已识别 1 个会话，请在向导中勾选需要导入的对话。"));
    EXPECT_FALSE(content->isBusy());
    EXPECT_TRUE(content->isVisible());
}

} // namespace
