/*
 * Drives the three import formats (a JSON export, a text log and a ZIP archive) through the whole
 * shell, from the import button to the new row in the conversation list. A test opens the sheet
 * with openFromShell, queues a file path for the fake dialog and taps the file card, then waits on
 * the sheet's status or on its wizard signal before committing. A commit is over when the sheet
 * has been destroyed, and the list is read after that. Sheet, shell and wizard work through the
 * event loop, so results are polled with waitUntil.
 */
#include "features/import/import_fixture.h"

#include "data/store/conversation_store.h"
#include "features/import/ui/deepseek_zip_import_wizard.h"
#include "shell/conversation_list/conversation_list_model.h"
#include "shell/shell_hooks.h"
#include "shell/shell_wiring.h"
#include "shell/windows_shell.h"
#include "support/zip_builder.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/icon_button.h"

namespace {

// Holds three messages, and that number returns in the parsed status and in the final toast.
// Adding or removing one means changing both expected texts.
const char* kJson = R"({"id":"shell-1","title":"周末计划","messages":[
    {"id":"m1","role":"user","content":"帮我想一个周末去处，最好不要太远，开车一小时以内。","inserted_at":1714530600},
    {"id":"m2","role":"assistant","content":"去城郊爬山怎么样？带上水和零食，傍晚下山正好看日落。","inserted_at":1714530660},
    {"id":"m3","role":"user","content":"好主意","inserted_at":1714530720}]})";

// Four marked paragraphs, so four messages are expected. The 【我】 and 【AI】 markers and the
// bracketed times must keep matching the patterns that the text test gives as the model's answer.
const QString kLog = QStringLiteral("聊天记录导出\n\n"
                                    "【我】[2026-11-19 19:44]\n帮我想一个周末去处。\n\n"
                                    "【AI】[2026-11-19 19:45]\n去城郊爬山怎么样？\n\n"
                                    "【我】[2026-11-19 19:46]\n好主意，还有别的吗？\n\n"
                                    "【AI】[2026-11-19 19:47]\n也可以去看展。\n");

// The arguments are joined into the JSON text without escaping, so an id or title holding a quote
// or a backslash would break the document.
QByteArray session(const char* id, const char* title, const char* updated)
{
    return QByteArray(R"({"id":")") + id + R"(","title":")" + title + R"(","updated_at":")" + updated
        + R"(","messages":[
        {"id":"u1","role":"user","inserted_at":"2024-05-01T10:00:00Z","fragments":[{"type":"REQUEST","content":"你好"}]},
        {"id":"a1","role":"assistant","inserted_at":"2024-05-01T10:00:05Z","fragments":[{"type":"RESPONSE","content":"你好！"}]}]})";
}

// The desktop shell with the real wiring; only the chat pane is a stand-in.
class ShellImportTest : public ImportFixture {
protected:
    // The base class has to run first, because the container and the root widget are used right
    // after it. The chat pane hook is replaced before the hooks are moved into the shell.
    void SetUp() override
    {
        ImportFixture::SetUp();
        ShellHooks hooks = makeShellHooks(container.get());
        hooks.chatPane = [](const QString&, const QString&, QWidget* parent) { return new QWidget(parent); };
        shell = new WindowsShell(container.get(), std::move(hooks), root.get());
        shell->setGeometry(root->rect());
        shell->show();
        QCoreApplication::processEvents();
    }

    ImportSheet* openFromShell()
    {
        EXPECT_TRUE(shell->importButton()->isVisible());
        shell->importButton()->click();
        ImportSheet* content = nullptr;
        // The sheet is looked up again on every poll, since it may appear only some time after the
        // click. On a timeout the result can be null, which is why callers assert it.
        EXPECT_TRUE(waitUntil([&] {
            content = root->findChild<ImportSheet*>();
            return content && content->isVisible();
        }));
        return content;
    }

    // Taps the file card, as a person picks a file.
    void tapFileCard(ImportSheet* content, const QString& path)
    {
        // The answer is queued before the click, so that it is there when the card asks for a
        // path.
        dialogs->openAnswers.push_back({ path });
        ui::Card* card = content->fileCard();
        const QPointF centre = QRectF(card->rect()).center();
        mouse(card, QEvent::MouseButtonPress, centre);
        mouse(card, QEvent::MouseButtonRelease, centre);
    }

    // Ends on the light palette again, so the steps after it start from the same look.
    void grabBoth(const QString& name)
    {
        grab(name + QStringLiteral("_light"));
        applyPalette(AppPalette::dark());
        grab(name + QStringLiteral("_dark"));
        applyPalette(AppPalette::light());
    }

    // The conversation list of the shell has a row with this title.
    bool shellShows(const QString& title) const
    {
        for (auto* model : shell->findChildren<ConversationListModel*>()) {
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->data(model->index(row, 0), ConversationListModel::titleRole).toString() == title)
                    return true;
            }
        }
        return false;
    }

    WindowsShell* shell = nullptr;
};

TEST_F(ShellImportTest, AJsonExportFromTheImportButton)
{
    ImportSheet* content = openFromShell();
    ASSERT_TRUE(content);
    grabBoth(QStringLiteral("shell_import_empty"));
    tapFileCard(content, writeFile(QStringLiteral("周末计划.json"), kJson));
    ASSERT_TRUE(waitUntil(
        [&] { return content->status() == QStringLiteral("解析完成：共 3 条消息，点「导入」写入。"); }));
    content->setPanelExpanded(true);
    grabBoth(QStringLiteral("shell_import_json"));
    // A QPointer turns null when its object is destroyed, so this one shows that the sheet has
    // really gone and not merely been hidden.
    QPointer<ImportSheet> guard(content);
    content->commitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
    EXPECT_EQ(toastText(), QStringLiteral("导入完成：3 条消息"));
    EXPECT_TRUE(waitUntil([&] { return shellShows(QStringLiteral("周末计划")); }));
    grab(QStringLiteral("shell_import_json_done_light"));
}

TEST_F(ShellImportTest, ATextLogFromTheImportButton)
{
    // Queued before the file is picked. The doubled backslashes are JSON escapes, so the parsed
    // pattern reads \[\d{4}-… and matches a time such as [2026-11-19 19:44].
    modelAnswers(QStringLiteral(
        R"({"userMarkers":["【我】"],"assistantMarkers":["【AI】"],"timePattern":"\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}\\]","note":"每段以【我】或【AI】开头，时间在方括号里"})"));
    ImportSheet* content = openFromShell();
    ASSERT_TRUE(content);
    tapFileCard(content, writeFile(QStringLiteral("聊天记录.txt"), kLog.toUtf8()));
    ASSERT_TRUE(waitUntil(
        [&] { return content->status() && content->status()->startsWith(QStringLiteral("自动识别完成")); }));
    EXPECT_EQ(content->status(),
        QStringLiteral("自动识别完成：解析出 4 条消息（每段以【我】或【AI】开头，时间在方括号里）"));
    content->setPanelExpanded(true);
    grabBoth(QStringLiteral("shell_import_text"));
    QPointer<ImportSheet> guard(content);
    content->commitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
    EXPECT_EQ(toastText(), QStringLiteral("导入完成：4 条消息"));
    // The log carries no title of its own, and the conversation is listed under the file's name.
    EXPECT_TRUE(waitUntil([&] { return shellShows(QStringLiteral("聊天记录.txt")); }));
}

TEST_F(ShellImportTest, AZipFromTheImportButton)
{
    const QByteArray zip = buildZip({
        { "chat_sessions/s-1.json", session("s-1", "周末去哪儿玩", "2024-05-03T00:00:00Z") },
        { "chat_sessions/s-2.json",
            session("s-2",
                "一个很长很长的会话标题，用来看看两行之内能不能放得下，放不下的部分应当以省略号结尾，而不是被"
                "截断得乱七八糟",
                "2024-05-02T00:00:00Z") },
        { "chat_sessions/s-3.json", session("s-3", "读书笔记", "2024-05-01T00:00:00Z") },
    });
    ImportSheet* content = openFromShell();
    ASSERT_TRUE(content);
    QPointer<DeepSeekZipImportWizard> wizard;
    // Connected before the file is picked, so the signal cannot be missed.
    QObject::connect(content, &ImportSheet::zipWizardOpened, content,
        [&](QWidget* w) { wizard = qobject_cast<DeepSeekZipImportWizard*>(w); });
    tapFileCard(content, writeFile(QStringLiteral("deepseek_data.zip"), zip));
    ASSERT_TRUE(waitUntil([&] { return !wizard.isNull(); }));
    // Two of the three sessions are ticked, hence the 2 in the result. The wizard knows them by
    // the derived conversation id, not by the id inside the archive.
    wizard->setTicked(DeepSeekZipImport::conversationIdFor(QStringLiteral("s-1")), true);
    wizard->setTicked(DeepSeekZipImport::conversationIdFor(QStringLiteral("s-2")), true);
    grabBoth(QStringLiteral("shell_import_zip_wizard"));
    wizard->mainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return wizard->result().has_value(); }));
    EXPECT_EQ(wizard->result(), QStringLiteral("已导入 2 个会话。"));
    grabBoth(QStringLiteral("shell_import_zip_result"));
    QPointer<ImportSheet> guard(content);
    wizard->mainButton()->click(); // 完成
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
    EXPECT_TRUE(waitUntil([&] { return shellShows(QStringLiteral("周末去哪儿玩")); }));
}

} // namespace
