/*
 * Tests the ZIP import from the file pick to the stored conversations: refused archives, search
 * and selection, the run with its summary, retries, closing, and the fades between views. Most
 * tests go through openWizard, which starts the sheet's pickFile task and hands back the wizard it
 * opens; that task ends once the wizard is closed, so a test closes the wizard before it awaits
 * the task. The main button has two roles, starting a run and, after a run without failures,
 * closing with the result. Expected summaries follow from the sessions in the small archives built
 * here.
 */
#include "features/import/import_fixture.h"

#include "core/app_database.h"
#include "core/database.h"
#include "data/store/conversation_store.h"
#include "features/import/ui/deepseek_zip_import_wizard.h"
#include "support/real_double_click.h"
#include "support/zip_builder.h"
#include "ui/animations.h"
#include "ui/button.h"
#include "ui/cross_fade_stack.h"
#include "ui/icon_button.h"
#include "ui/text_field.h"

#include <QVariantAnimation>

namespace {

// Builds one session with a user message and a fixed assistant reply. `fragments` replaces the
// user's fragment list and must be a complete JSON array; with null a single greeting is used.
// Nothing is escaped, so titles must be free of quotes and backslashes.
QByteArray session(const char* id, const char* title, const char* fragments = nullptr)
{
    const QByteArray request
        = fragments ? QByteArray(fragments) : QByteArray(R"([{"type":"REQUEST","content":"你好"}])");
    return QByteArray(R"({"id":")") + id + R"(","title":")" + title
        + R"(","updated_at":"2024-05-02T00:00:00Z","inserted_at":"2024-05-01T08:00:00+08:00","messages":[
        {"id":"u1","role":"user","inserted_at":"2024-05-01T10:00:00Z","fragments":)"
        + request + R"(},
        {"id":"a1","role":"assistant","inserted_at":"2024-05-01T10:00:05Z","fragments":[{"type":"RESPONSE","content":"你好！"}]}]})";
}

// Maps an id from the archive to the id the conversation is stored under, which is what ticking,
// the selection and store lookups use. Source ids are read as Latin-1, so they should stay plain
// ASCII.
QString idOf(const char* sourceId)
{
    return DeepSeekZipImport::conversationIdFor(QString::fromLatin1(sourceId));
}

// Turns the kit's motions on for one test; the wizard's fades then run until a test steps them.
class AnimationsOn {
public:
    AnimationsOn() { ui::Animations::setEnabled(true); }
    // Switches motion off outright instead of restoring an earlier state, so two of these objects
    // must not be nested.
    ~AnimationsOn() { ui::Animations::setEnabled(false); }
};

class ZipImportWizardTest : public ImportFixture {
protected:
    // Picks the archive in a new sheet and returns the wizard it opens; `picking` ends when
    // the wizard is closed.
    DeepSeekZipImportWizard* openWizard(const QByteArray& zip, std::optional<QCoro::Task<void>>& picking)
    {
        content = openSheet();
        QPointer<DeepSeekZipImportWizard> wizard;
        // The connection is made before picking starts, because a QCoro task begins to run as soon
        // as it is called and could reach the signal early.
        QObject::connect(content, &ImportSheet::zipWizardOpened, content,
            [&](QWidget* w) { wizard = qobject_cast<DeepSeekZipImportWizard*>(w); });
        dialogs->openAnswers.push_back({ writeFile(QStringLiteral("export.zip"), zip) });
        // The task is kept by the caller, so that it can be awaited after the wizard has been
        // closed. Awaiting it here would block, as it does not end while the wizard is open.
        picking.emplace(content->pickFile());
        // A timeout is recorded as a failure but does not stop the test, so the returned pointer
        // can be null and callers assert it.
        EXPECT_TRUE(waitUntil([&] { return !wizard.isNull(); }));
        QCoreApplication::processEvents();
        return wizard.data();
    }

    void runAndWait(DeepSeekZipImportWizard* wizard)
    {
        wizard->pressMain();
        // The run must be marked as started before pressMain returns. Otherwise the wait below
        // would be satisfied at once, before anything had been imported.
        EXPECT_TRUE(wizard->isImporting());
        EXPECT_TRUE(waitUntil([&] { return !wizard->isImporting(); }));
    }

    // Turns null when the sheet is destroyed, which lets a test tell a closed sheet from one that
    // stayed open.
    QPointer<ImportSheet> content;
};

TEST_F(ZipImportWizardTest, DamagedZipShowsTheReadersMessageAlone)
{
    ImportSheet* sheetContent = openSheet();
    pick(sheetContent, writeFile(QStringLiteral("export.zip"), "this is not a zip archive"));
    ASSERT_TRUE(sheetContent->status());
    // The prefix would mark a wrapped error; the reader's own text has to appear without it.
    EXPECT_FALSE(sheetContent->status()->startsWith(QStringLiteral("ZIP 导入失败：")));
    EXPECT_FALSE(sheetContent->isBusy());
    EXPECT_FALSE(sheetContent->messages());

    pick(sheetContent, writeFile(QStringLiteral("empty.zip"), QByteArray()));
    EXPECT_EQ(sheetContent->status(), QStringLiteral("没有可读的 ZIP 内容"));
    EXPECT_FALSE(sheetContent->isBusy());

    // A readable archive without DeepSeek sessions says what to pick instead.
    pick(sheetContent, writeFile(QStringLiteral("other.zip"), buildZip({ { "notes/readme.txt", "hello" } })));
    EXPECT_EQ(sheetContent->status(),
        QStringLiteral("未找到可读取的 DeepSeek 会话。请选择 DeepSeek 导出的数据 ZIP。"));
    // None of the three refused files may lead to a question to the model.
    EXPECT_TRUE(modelRequests().isEmpty());
}

// An archive beyond what the command-line import takes is refused here too, before a byte of
// it is read into memory.
TEST_F(ZipImportWizardTest, AnArchiveBeyondTheLimitIsNotRead)
{
    ImportSheet* sheetContent = openSheet();
    const QString path = writeFile(QStringLiteral("huge.zip"), QByteArray());
    // The limit is 4 GiB and the file is one byte longer, 4294967297 bytes. The LL suffix makes
    // the product 64-bit, since it does not fit a 32-bit int. One byte vanishes in rounding, so
    // the message still shows 4096.0 MB.
    ASSERT_TRUE(QFile::resize(path, 4LL * 1024 * 1024 * 1024 + 1)); // sparse: takes no disk
    bool opened = false;
    QObject::connect(sheetContent, &ImportSheet::zipWizardOpened, sheetContent, [&] { opened = true; });
    pick(sheetContent, path);
    EXPECT_EQ(sheetContent->status(), QStringLiteral("压缩包太大（4096.0 MB），超过了 4096 MB 的导入上限。"));
    EXPECT_FALSE(sheetContent->isBusy());
    EXPECT_FALSE(opened);
}

TEST_F(ZipImportWizardTest, ListsSearchesSelectsAndImports)
{
    // Three readable sessions and one file that is not valid JSON: the broken one is counted apart
    // and does not stop the others from being listed.
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "Weekend Plan") },
        { "chat_sessions/s-2.json", session("s-2", "读书笔记") },
        { "chat_sessions/s-3.json", session("s-3", "旅行") }, { "chat_sessions/bad.json", "{oops" } });
    // s-3 is there already: the run counts it as existing.
    auto conversations = await(container->readAsync(conversationStoreProvider));
    await(conversations->upsert(Conversation::create(idOf("s-3"), QStringLiteral("旅行"))));

    std::optional<QCoro::Task<void>> picking;
    DeepSeekZipImportWizard* wizard = openWizard(zip, picking);
    ASSERT_TRUE(wizard);
    EXPECT_EQ(content->status(), QStringLiteral("已识别 3 个会话，请在向导中勾选需要导入的对话。"));
    EXPECT_EQ(wizard->countText(), QStringLiteral("找到 3 个会话，1 个会话文件无法读取"));
    // Focus may sit on the search field itself or on an input inside it, so both are accepted.
    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(focused == wizard->searchField() || wizard->searchField()->isAncestorOf(focused));
    EXPECT_TRUE(wizard->selection().isEmpty());
    EXPECT_FALSE(wizard->mainButton()->isEnabled());
    EXPECT_FALSE(wizard->clearButton()->isEnabled());
    // An index of -1 means that no view is shown; before the first run the progress area is also
    // hidden.
    EXPECT_EQ(wizard->progressArea()->current(), -1);
    EXPECT_FALSE(wizard->progressArea()->isVisible());

    // The search text is trimmed and lower-cased, so \"  WEEKEND \" becomes \"weekend\" and
    // matches \"Weekend Plan\".
    wizard->searchField()->setText(QStringLiteral("  WEEKEND "));
    EXPECT_EQ(wizard->search(), QStringLiteral("weekend"));
    EXPECT_EQ(wizard->visibleSessions().size(), 1);
    wizard->selectAll(); // also the sessions the search hides
    EXPECT_EQ(wizard->selection().size(), 3);
    EXPECT_EQ(wizard->selectedText(), QStringLiteral("已选 3 个"));
    EXPECT_FALSE(wizard->selectAllButton()->isEnabled());
    wizard->searchField()->setText(QStringLiteral("没有这个"));
    EXPECT_EQ(wizard->listArea()->current(), DeepSeekZipImportWizard::kEmptyView);
    EXPECT_TRUE(wizard->findChild<QWidget*>(QStringLiteral("ZipWizardEmpty"))->isVisible());
    wizard->searchField()->setText(QString());
    EXPECT_EQ(wizard->listArea()->current(), DeepSeekZipImportWizard::kListView);
    EXPECT_EQ(wizard->findChildren<QWidget*>(QStringLiteral("ZipWizardRow")).size(), 3);
    // Leaves s-1 and s-3 selected. As s-3 is already stored, the run below reports one imported
    // and one existing.
    wizard->setTicked(idOf("s-2"), false);
    EXPECT_EQ(wizard->selectedText(), QStringLiteral("已选 2 个"));
    EXPECT_EQ(wizard->mainButton()->text(), QStringLiteral("导入所选会话"));
    grab(QStringLiteral("import_zip_wizard_light"));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_zip_wizard_dark"));
    applyPalette(AppPalette::light());

    wizard->pressMain();
    EXPECT_TRUE(wizard->isImporting());
    EXPECT_EQ(wizard->progressArea()->current(), DeepSeekZipImportWizard::kProgressView);
    // While the run lasts, the close button and the search are locked and Escape is ignored, so
    // the wizard cannot go away beneath it.
    EXPECT_FALSE(wizard->closeButton()->isEnabled());
    EXPECT_FALSE(wizard->searchField()->isEnabled());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(wizard, &escape); // a run cannot be walked away from
    EXPECT_FALSE(wizard->isFinished());
    ASSERT_TRUE(waitUntil([&] { return !wizard->isImporting(); }));
    // One backup for the whole run, not one for each session.
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(wizard->result(), QStringLiteral("已导入 1 个会话，已有 1 个。"));
    EXPECT_EQ(wizard->progressArea()->current(), DeepSeekZipImportWizard::kResultView);
    EXPECT_TRUE(wizard->selection().isEmpty());
    EXPECT_EQ(wizard->mainButton()->text(), QStringLiteral("完成"));
    EXPECT_TRUE(await(conversations->get(idOf("s-1"))));
    // The unticked session must not have been written.
    EXPECT_FALSE(await(conversations->get(idOf("s-2"))));
    grab(QStringLiteral("import_zip_wizard_result_light"));
    applyPalette(AppPalette::dark());
    grab(QStringLiteral("import_zip_wizard_result_dark"));

    // Now the main button reads 完成, and pressing it closes the wizard with a result. The picking
    // task then ends and the sheet goes as well, unlike after the close button or Escape.
    QPointer<ImportSheet> guard(content);
    wizard->pressMain();
    await(std::move(*picking));
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
}

TEST_F(ZipImportWizardTest, ClosedWithItsCloseButtonTheSheetStays)
{
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "一") } });
    std::optional<QCoro::Task<void>> picking;
    DeepSeekZipImportWizard* wizard = openWizard(zip, picking);
    ASSERT_TRUE(wizard);
    wizard->closeButton()->click();
    await(std::move(*picking));
    // Closing without an import leaves the sheet as it was, its status included, and free for
    // another pick.
    EXPECT_EQ(content->status(), QStringLiteral("已识别 1 个会话，请在向导中勾选需要导入的对话。"));
    EXPECT_FALSE(content->isBusy());
    EXPECT_TRUE(content->isVisible());
}

TEST_F(ZipImportWizardTest, EscapeAfterARunClosesWithoutAResult)
{
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "一") } });
    std::optional<QCoro::Task<void>> picking;
    QPointer<DeepSeekZipImportWizard> wizard = openWizard(zip, picking);
    ASSERT_TRUE(wizard);
    wizard->setTicked(idOf("s-1"), true);
    runAndWait(wizard);
    EXPECT_EQ(wizard->result(), QStringLiteral("已导入 1 个会话。"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(wizard, &escape);
    await(std::move(*picking));
    // Escape gives the sheet no result even though the session was imported, so the sheet does not
    // close itself.
    EXPECT_TRUE(content);
    EXPECT_TRUE(sheet);
}

// A session the database refuses is counted, named with the first 120 characters of its error,
// stays ticked, and the same button tries it again.
TEST_F(ZipImportWizardTest, AFailedSessionIsReportedAndCanBeRetried)
{
    // Seven characters and 150 more make 157, longer than the 120 the summary quotes, so the cut
    // is sure to show. The text goes into a single-quoted SQL literal below and must hold no quote
    // itself.
    const QString refusal = QStringLiteral("磁盘拒绝写入：") + QString(150, QChar(u'满'));
    auto conversations = await(container->readAsync(conversationStoreProvider)); // makes the tables
    // The trigger aborts the insert of one title only, so the other session in the same run still
    // succeeds.
    await(db->execute(QStringLiteral("CREATE TRIGGER refuse_bad BEFORE INSERT ON conversations "
                                     "WHEN NEW.title = '坏会话' BEGIN SELECT RAISE(ABORT, '")
        + refusal + QStringLiteral("'); END")));
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "好会话") },
        { "chat_sessions/s-2.json", session("s-2", "坏会话") } });

    // What the database says when the session is written.
    DeepSeekZipImport archive = await(DeepSeekZipImport::open(zip));
    QString error;
    // Only the refused session is tried here. Importing the good one as well would store it early,
    // and the wizard would then count it as existing instead of imported.
    for (const DeepSeekZipSession& s : archive.sessions()) {
        if (s.title != QStringLiteral("坏会话"))
            continue;
        try {
            await(archive.importSession(db, s));
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    // Checks that the captured error comes from the trigger: its first 20 characters are the
    // seven-character lead and 13 of the fillers.
    ASSERT_TRUE(error.contains(refusal.left(20))) << error.toStdString();
    ASSERT_GT(error.size(), 120);

    std::optional<QCoro::Task<void>> picking;
    DeepSeekZipImportWizard* wizard = openWizard(zip, picking);
    ASSERT_TRUE(wizard);
    wizard->selectAll();
    runAndWait(wizard);
    EXPECT_EQ(wizard->result(),
        QStringLiteral("已导入 1 个会话，1 个未能写入（原因：") + error.left(120)
            + QStringLiteral("…），可重试。"));
    // The stored session leaves the selection and the failed one stays, so pressing the button
    // again retries just that one.
    EXPECT_EQ(wizard->selection(), QSet<QString>({ idOf("s-2") }));
    EXPECT_EQ(wizard->mainButton()->text(), QStringLiteral("导入所选会话"));
    EXPECT_TRUE(wizard->mainButton()->isEnabled());
    grab(QStringLiteral("import_zip_wizard_failure_light"));

    // With the trigger gone the same session can be written, and the second run needs no new
    // ticks.
    await(db->execute(QStringLiteral("DROP TRIGGER refuse_bad")));
    runAndWait(wizard);
    EXPECT_EQ(wizard->result(), QStringLiteral("已导入 1 个会话。"));
    EXPECT_TRUE(wizard->selection().isEmpty());
    EXPECT_EQ(wizard->mainButton()->text(), QStringLiteral("完成"));
    EXPECT_TRUE(await(conversations->get(idOf("s-2"))));
    EXPECT_EQ(backups, 2); // one per run
}

// "导入所选会话" pressed twice within the double-click interval imports once and is busy while it
// imports; the second press is not taken as "完成" on the result, which stays on screen.
TEST_F(ZipImportWizardTest, ADoubleClickImportsOnceAndKeepsTheResultOnScreen)
{
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "一") },
        { "chat_sessions/s-2.json", session("s-2", "二") } });
    std::optional<QCoro::Task<void>> picking;
    QPointer<DeepSeekZipImportWizard> wizard = openWizard(zip, picking);
    ASSERT_TRUE(wizard);
    wizard->selectAll();
    pumpEvents(std::chrono::milliseconds(30));
    bool busyAfterFirst = false;
    // The callback notes the button's state after the first press and then waits for the import to
    // end. The second press therefore meets a button that already stands for 完成, the case in which
    // it could close the result.
    realDoubleClick(wizard->mainButton(), {}, [&] {
        busyAfterFirst = !wizard->mainButton()->isEnabled();
        waitUntil([&] { return !wizard->isImporting(); });
    });
    // Gives a mistaken close time to take effect before the wizard is checked.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(busyAfterFirst) << "busy while it imports";
    ASSERT_TRUE(wizard);
    EXPECT_FALSE(wizard->isFinished()) << "the result stays until 完成 is pressed";
    EXPECT_EQ(wizard->result(), QStringLiteral("已导入 2 个会话。"));
    EXPECT_EQ(wizard->mainButton()->text(), QStringLiteral("完成"));
    EXPECT_EQ(backups, 1);
}

TEST_F(ZipImportWizardTest, MissingAttachmentsAreCountedInTheSummary)
{
    // Both paths are absent from the archive, so this session accounts for two missing
    // attachments.
    const char* files = R"([{"type":"REQUEST","content":"看看这两张图","files":[
        {"file_name":"图一.png","export_path":"files/one.png"},{"file_name":"图二.png","export_path":"files/two.png"}]}])";
    // Its file is in the archive and adds nothing to the count, so the summary says 2 and not 3.
    // Both sessions are imported all the same.
    const char* kept = R"([{"type":"REQUEST","content":"这张在","files":[
        {"file_name":"在.png","export_path":"files/here.png"}]}])";
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "缺图", files) },
        { "chat_sessions/s-2.json", session("s-2", "有图", kept) }, { "files/here.png", "PNGDATA" } });
    std::optional<QCoro::Task<void>> picking;
    DeepSeekZipImportWizard* wizard = openWizard(zip, picking);
    ASSERT_TRUE(wizard);
    wizard->selectAll();
    runAndWait(wizard);
    EXPECT_EQ(wizard->result(), QStringLiteral("已导入 2 个会话，导出包缺少或未能保存 2 个附件。"));
}

TEST_F(ZipImportWizardTest, AStoreThatCannotBeOpenedTouchesNoSession)
{
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "一") } });
    DeepSeekZipImport archive = await(DeepSeekZipImport::open(zip));
    // A second container whose database cannot be opened, while the fixture's own stays usable for
    // the check at the end.
    di::ProviderContainer broken;
    broken.overrideProvider(databaseProvider, [](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
        throw std::runtime_error("database is locked");
        // Never reached, but its co_return makes the lambda a coroutine. The exception is then
        // kept in the task and appears when it is awaited, not when the provider is called.
        co_return std::shared_ptr<Database>();
    });
    int brokenBackups = 0;
    broken.overrideProvider(importBackupStepProvider, [&](di::Ref) -> ImportBackupStep {
        return [&](di::ProviderContainer*) -> QCoro::Task<void> {
            ++brokenBackups;
            co_return;
        };
    });
    // Created directly on the page with the failing container, so no sheet and no picking task
    // take part.
    auto* wizard = new DeepSeekZipImportWizard(page, archive, &broken);
    wizard->open();
    wizard->setTicked(idOf("s-1"), true);
    await(wizard->importSelected());
    EXPECT_FALSE(wizard->isImporting());
    EXPECT_EQ(wizard->result(), QStringLiteral("无法打开对话存储，请重试。"));
    EXPECT_EQ(wizard->progressArea()->current(), DeepSeekZipImportWizard::kResultView);
    // The tick is kept and the button still offers the import, so the user can try again.
    EXPECT_EQ(wizard->selection().size(), 1);
    EXPECT_EQ(wizard->mainButton()->text(), QStringLiteral("导入所选会话"));
    // The store is opened before the backup step; when that fails, no backup is made.
    EXPECT_EQ(brokenBackups, 0);
    auto conversations = await(container->readAsync(conversationStoreProvider));
    EXPECT_FALSE(await(conversations->get(idOf("s-1"))));
    // No picking task is waiting here, so the wizard is closed by hand.
    wizard->finish(ui::ModalLayer::Rejected);
}

// Switching between the list and its empty text, and between nothing, the progress and the
// result, cross-fades in 180 ms; the test stretches the fades and steps them by hand.
TEST_F(ZipImportWizardTest, StatesCrossFade)
{
    const QByteArray zip = buildZip({ { "chat_sessions/s-1.json", session("s-1", "一") },
        { "chat_sessions/s-2.json", session("s-2", "二") } });
    std::optional<QCoro::Task<void>> picking;
    DeepSeekZipImportWizard* wizard = openWizard(zip, picking);
    ASSERT_TRUE(wizard);
    ui::CrossFadeStack* list = wizard->listArea();
    ui::CrossFadeStack* progress = wizard->progressArea();
    EXPECT_EQ(list->duration(), 180);
    EXPECT_EQ(progress->duration(), 180);
    // 600000 ms are ten minutes, far longer than the waits in this test, so a fade hardly moves
    // until setCurrentTime moves it.
    constexpr int kLong = 600000;
    list->setDuration(kLong);
    progress->setDuration(kLong);
    // Switched on after the wizard has opened and both durations are set, so the fades under test
    // are the ones with the long duration.
    AnimationsOn motion;

    wizard->setSearch(QStringLiteral("没有这个"));
    EXPECT_TRUE(list->isFading());
    EXPECT_EQ(list->current(), DeepSeekZipImportWizard::kEmptyView);
    EXPECT_NEAR(list->incomingOpacity(), 0.0, 0.01);
    // Half of the duration: both views must stand near 0.5, one coming in and one going out.
    list->animation()->setCurrentTime(kLong / 2);
    EXPECT_NEAR(list->incomingOpacity(), 0.5, 0.01);
    EXPECT_NEAR(list->outgoingOpacity(), 0.5, 0.01);
    grab(QStringLiteral("import_zip_wizard_fading_light"));
    list->animation()->setCurrentTime(kLong);
    EXPECT_FALSE(list->isFading());
    EXPECT_EQ(list->incomingOpacity(), 1.0);
    // After the fade the outgoing view is hidden, not merely transparent, so it cannot take input.
    EXPECT_FALSE(list->view(DeepSeekZipImportWizard::kListView)->isVisible());
    EXPECT_TRUE(list->view(DeepSeekZipImportWizard::kEmptyView)->isVisible());

    // A switch in the middle of a fade starts from where the screen is.
    wizard->setSearch(QString());
    EXPECT_TRUE(list->isFading());
    wizard->setSearch(QStringLiteral("还是没有"));
    EXPECT_TRUE(list->isFading());
    EXPECT_EQ(list->current(), DeepSeekZipImportWizard::kEmptyView);
    // Runs the interrupted fade to its end, so that the way back to the list starts from a settled
    // state.
    list->animation()->setCurrentTime(kLong);
    wizard->setSearch(QString());
    list->animation()->setCurrentTime(kLong);
    EXPECT_EQ(list->current(), DeepSeekZipImportWizard::kListView);

    wizard->selectAll();
    wizard->pressMain();
    EXPECT_EQ(progress->current(), DeepSeekZipImportWizard::kProgressView);
    EXPECT_TRUE(progress->isFading());
    EXPECT_TRUE(progress->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !wizard->isImporting(); }));
    EXPECT_EQ(progress->current(), DeepSeekZipImportWizard::kResultView);
    // The import has ended but the fade to the result has barely begun, which is why the outgoing
    // opacity is still above 0.9. The fade must not hold up the run.
    EXPECT_TRUE(progress->isFading());
    EXPECT_GT(progress->outgoingOpacity(), 0.9);
    progress->animation()->setCurrentTime(kLong);
    EXPECT_FALSE(progress->isFading());
    EXPECT_TRUE(progress->view(DeepSeekZipImportWizard::kResultView)->isVisible());
    EXPECT_FALSE(progress->view(DeepSeekZipImportWizard::kProgressView)->isVisible());
}

} // namespace
