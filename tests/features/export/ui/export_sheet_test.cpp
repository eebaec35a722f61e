/*
 * Drives the export sheet inside the kit's window, over a test database and scripted file dialogs,
 * and compares what the user sees with what lands on disk. A test seeds conversations into the
 * stores, opens the sheet, waits until it has loaded, and queues the dialog's answer before it
 * presses the export button. The scripted dialogs also record their requests, so the proposed
 * name, the folder and the filter can be checked afterwards. Clock and dialogs are process-wide
 * instances that the fixture sets before a test and clears after it. Later tests check the
 * preview's cut and the batch export directly, and save pictures in both palettes.
 */
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "data/deletion_log/killer_file_store.h"
#include "export/conversation_exporter.h"
#include "features/export/ui/batch_export_action.h"
#include "features/export/ui/export_format_selector.h"
#include "features/export/ui/export_preview_card.h"
#include "features/export/ui/export_sheet.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/real_double_click.h"
#include "support/scripted_file_dialogs.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/kit_fixture.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/toggle_switch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

namespace {

// The literals here end in Z and are therefore read as UTC. A text without an offset would be
// taken as local time and shifted by toUTC().
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

// Holds what one test needs. Calls have an order: seed first, then open the sheet, then queue a
// dialog answer, then export.
class ExportSheetTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        // Time stands still a day after the seeded conversation's last update, so a file name
        // built from the clock would differ from one built from the conversation.
        Clock::setInstance(std::make_shared<ManualClock>(utc("2026-03-03T02:00:00Z").toMSecsSinceEpoch()));
        dialogs = std::make_shared<ScriptedFileDialogs>();
        FileDialogs::setInstance(dialogs);
        container = std::make_unique<di::ProviderContainer>();
        // The device id matches the one seed() gives its messages, so the seeded rows look like
        // messages written on this device.
        useTestDatabase(*container, db, deletionLog, QStringLiteral("dev-a"));
    }

    void TearDown() override
    {
        // openSheet() hands the sheet a raw pointer to the container, so the base class tears down
        // before the container is destroyed.
        KitTest::TearDown();
        container.reset();
        // The process-wide instances go last, so anything that runs while the container is
        // destroyed still finds the scripted ones. Clearing them keeps queued answers and the
        // frozen time out of the next test.
        FileDialogs::setInstance(nullptr);
        Clock::setInstance(nullptr);
    }

    // One message to seed. The speaker is optional and becomes the message's speaker name, as in
    // the group test.
    struct Line {
        MessageRole role;
        QString content;
        std::optional<QString> speaker = std::nullopt;
    };

    // Writes one conversation and its messages straight through the stores. With id "c1" the
    // messages become c1-m1, c1-m2 and so on, so ids stay apart between conversations seeded in
    // one test. An empty list leaves a conversation without messages.
    void seed(const QString& id, const QString& title, const QList<Line>& lines, bool group = false)
    {
        auto conversations = await(container->readAsync(conversationStoreProvider));
        auto messages = await(container->readAsync(messageStoreProvider));
        // updatedAt is fixed because the proposed file name carries it. The members are two fixed
        // ids, set for groups alone.
        await(conversations->upsert(Conversation(Conversation::Fields { .id = id,
            .title = title,
            .createdAt = utc("2026-03-01T00:00:00Z"),
            .updatedAt = utc("2026-03-02T01:05:00Z"),
            .isGroup = group,
            .memberIds
            = group ? QStringList { QStringLiteral("m-a"), QStringLiteral("m-b") } : QStringList {} })));
        int n = 0;
        for (const Line& line : lines) {
            ChatMessage::CreateOptions options;
            // n is raised before it is used, so the first line is stamped one minute after the
            // conversation's creation and gets the suffix -m1 in the next statement. Rising times
            // keep the messages in the order of the list.
            options.createdAt = utc("2026-03-01T00:00:00Z").addSecs(60 * ++n);
            options.id = id + QStringLiteral("-m") + QString::number(n);
            options.speakerName = line.speaker;
            await(messages->insertOrMerge(
                ChatMessage::create(line.content, id, QStringLiteral("dev-a"), line.role, options)));
        }
    }

    // The answer holds a thinking block and list items, which gives the thinking switch something
    // to remove and the formats something to lay out. The title's full-width colon shows up again
    // in the proposed file name.
    void seedSample()
    {
        seed(QStringLiteral("c1"), QStringLiteral("周报：下周计划"),
            { { MessageRole::user, QStringLiteral("帮我整理下周的计划，按优先级排列。") },
                { MessageRole::assistant,
                    QStringLiteral(
                        "<thinking>\n先列出事项，再按紧急程度排序。\n</thinking>\n好的，下面是下周计划：\n1. "
                        "周一：评审需求\n2. 周三：发布测试版\n- 其余时间修复问题") },
                { MessageRole::user, QStringLiteral("谢谢！") } });
    }

    // Opens the sheet in the window and waits until it has loaded.
    ExportSheet* openSheet(const QString& id)
    {
        // Each call replaces the sheet member, so after a second opening it refers to the newer
        // sheet.
        sheet = ExportSheet::open(page, id, container.get());
        auto* content = qobject_cast<ExportSheet*>(sheet->content());
        EXPECT_TRUE(content);
        // Loading also ends when the conversation cannot be found, so this wait works for the
        // error state too. The null check lets a failed cast end as a failed wait instead of a
        // crash.
        EXPECT_TRUE(waitUntil([&] { return content && !content->isLoading(); }));
        return content;
    }

    // Presses the export button and waits for the press to end.
    void exportNow(ExportSheet* content)
    {
        bool finished = false;
        // Connected before the click, so an export that ends within the click is noticed as well.
        auto connection = QObject::connect(content, &ExportSheet::exportFinished, [&] { finished = true; });
        content->exportButton()->click();
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        // The slot writes to a local variable, so the connection must not outlive this call. Going
        // through the connection handle needs no living sheet, and a successful export closes it.
        QObject::disconnect(connection);
    }

    // Without a toast the text is empty, which is how the tests check that nothing was announced.
    QString toastText() const
    {
        AppToast* toast = AppToast::current(root.get());
        return toast ? toast->message() : QString();
    }

    // Builds a name under the test home and creates nothing; a test that needs a subfolder has to
    // make it.
    QString outPath(const QString& name) const { return QDir(TestHomeListener::home()).filePath(name); }

    // A file that cannot be opened reads as empty, so comparing with a text that is not empty also
    // proves that the file was written.
    static QString fileText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::shared_ptr<ScriptedFileDialogs> dialogs;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    // Turns null when the sheet is deleted, so a test can ask about it after an export that may
    // have closed it.
    QPointer<ui::BottomSheet> sheet;
};

// Starts from the untouched sheet and changes one choice at a time, checking that the button and
// the preview follow.
TEST_F(ExportSheetTest, ShowsTheConversationWithEveryFormatAndAPreviewThatFollowsTheChoices)
{
    seedSample();
    ExportSheet* content = openSheet(QStringLiteral("c1"));
    EXPECT_DOUBLE_EQ(sheet->fraction(), 0.82);
    EXPECT_EQ(content->findChild<ui::Label*>(QStringLiteral("ExportTitle"))->text(),
        QStringLiteral("周报：下周计划"));
    // Just the two ends are compared; the figure between them depends on the length of the
    // sample's text.
    EXPECT_TRUE(content->sizeHintText().startsWith(QStringLiteral("3 条消息 · 约 ")));
    EXPECT_TRUE(content->sizeHintText().endsWith(QStringLiteral(" 千字")));

    // Every format, in offering order.
    ASSERT_TRUE(content->formatSelector());
    const QList<ui::Card*> cards = content->formatSelector()->findChildren<ui::Card*>();
    // Offering another format changes this count. The assertion ends the test here, before it
    // looks up cards by format.
    ASSERT_EQ(cards.size(), 5);
    EXPECT_TRUE(content->formatSelector()->cardFor(ExportFormat::json)->isSelected());
    EXPECT_EQ(content->exportButton()->text(), QStringLiteral("导出为 .json"));
    EXPECT_TRUE(content->exportButton()->isEnabled());
    // The JSON form is an array even for a single conversation, indented by two spaces.
    EXPECT_TRUE(content->previewCard()->shownText().startsWith(
        QStringLiteral("[\n  {\n    \"conversation_id\": \"c1\"")));

    // Emits the card's signal instead of pressing the mouse, so the card need not be scrolled into
    // view. The next lines check the result without waiting, so the sheet has to react within the
    // emit.
    Q_EMIT content->formatSelector()->cardFor(ExportFormat::markdown)->clicked();
    EXPECT_EQ(content->effectiveFormat(), ExportFormat::markdown);
    EXPECT_TRUE(content->formatSelector()->cardFor(ExportFormat::markdown)->isSelected());
    EXPECT_FALSE(content->formatSelector()->cardFor(ExportFormat::json)->isSelected());
    EXPECT_EQ(content->exportButton()->text(), QStringLiteral("导出为 .md"));
    EXPECT_TRUE(content->previewCard()->shownText().startsWith(QStringLiteral("# 周报：下周计划\n")));
    EXPECT_TRUE(content->previewCard()->shownText().contains(QStringLiteral("<thinking>")));

    content->findChild<ui::ToggleSwitch*>(QStringLiteral("ExportThinkingSwitch"))->click();
    EXPECT_FALSE(content->options().includeThinking);
    EXPECT_FALSE(content->previewCard()->shownText().contains(QStringLiteral("思考过程")));
    content->findChild<ui::ToggleSwitch*>(QStringLiteral("ExportMetadataSwitch"))->click();
    EXPECT_FALSE(content->options().includeMetadata);
    EXPECT_FALSE(content->previewCard()->shownText().contains(QStringLiteral("导出时间")));
    // The preview must be a cut of the very text that would be saved, with both switches taken
    // into account.
    EXPECT_EQ(content->previewCard()->shownText(), ExportPreviewCard::previewOf(content->renderedText()));
}

TEST_F(ExportSheetTest, SavesTheWholeFileUnderTheProposedNameAndCloses)
{
    seedSample();
    ExportSheet* content = openSheet(QStringLiteral("c1"));
    Q_EMIT content->formatSelector()->cardFor(ExportFormat::html)->clicked();
    // Taken before the export, since a successful one closes the sheet and content may be gone
    // afterwards.
    const QString expected = content->renderedText();
    // Were the sample shorter than the preview limit, a sheet that saved its preview by mistake
    // would still pass.
    ASSERT_GT(expected.size(), ExportPreviewCard::kMaxChars) << "the file is more than the preview";
    const QString path = outPath(QStringLiteral("周报.html"));
    dialogs->saveAnswers.push_back({ path });
    exportNow(content);

    ASSERT_EQ(dialogs->saveRequests.size(), 1);
    const FileDialogs::SaveRequest& request = dialogs->saveRequests.first();
    EXPECT_EQ(request.title, QStringLiteral("导出对话"));
    // The name is the title, a dash and the conversation's last update: 01:05 UTC appears as 0905,
    // so the expectation holds in a zone eight hours ahead of UTC. The frozen clock would have
    // given 1000 and the next day.
    EXPECT_EQ(request.fileName, QStringLiteral("周报：下周计划-20260302-0905.html"));
    EXPECT_EQ(request.extensions, QStringList { QStringLiteral("html") });
    // The file goes to the path the dialog returned, not to the proposed name.
    EXPECT_EQ(fileText(path), expected);
    EXPECT_EQ(toastText(), QStringLiteral("已导出到：") + path);
    EXPECT_FALSE(AppToast::current(root.get())->isError());
    // A closed sheet may already be deleted or may still wait for it, so both states count as
    // closed.
    EXPECT_TRUE(!sheet || sheet->isFinished());
}

TEST_F(ExportSheetTest, ARefusedFilterIsRetriedWithoutIt)
{
    seedSample();
    ExportSheet* content = openSheet(QStringLiteral("c1"));
    const QString path = outPath(QStringLiteral("out.json"));
    const QString expected = content->renderedText();
    // The second value makes the dialog refuse the filter. This single entry leads to two
    // requests: the first is refused, and the repeat, with an empty extension list, yields the
    // path.
    dialogs->saveAnswers.push_back({ path, true });
    exportNow(content);
    ASSERT_EQ(dialogs->saveRequests.size(), 2);
    EXPECT_TRUE(dialogs->saveRequests.last().extensions.isEmpty());
    EXPECT_EQ(fileText(path), expected);
}

TEST_F(ExportSheetTest, CancellingKeepsTheSheetOpenQuietly)
{
    seedSample();
    ExportSheet* content = openSheet(QStringLiteral("c1"));
    Q_EMIT content->formatSelector()->cardFor(ExportFormat::text)->clicked();
    // No path stands for a cancelled dialog. The sheet still has to emit exportFinished in that
    // case, or exportNow() would run into its timeout.
    dialogs->saveAnswers.push_back({ std::nullopt });
    exportNow(content);
    EXPECT_TRUE(sheet && !sheet->isFinished());
    EXPECT_TRUE(toastText().isEmpty());
    // The export state has to be undone on this path too; otherwise the button would stay disabled
    // and a second attempt would be impossible.
    EXPECT_FALSE(content->isExporting());
    EXPECT_TRUE(content->exportButton()->isEnabled());
    EXPECT_EQ(content->exportButton()->text(), QStringLiteral("导出为 .txt"));
}

// The save dialog opens where the last import or export went (else the documents folder), and
// the button says "正在导出…" only once a file has been chosen.
TEST_F(ExportSheetTest, TheDialogStartsInTheLastFolderAndTheButtonWaitsForAFile)
{
    seedSample();
    // A remembered folder that has gone counts as none.
    FileDialogs::rememberFolderOf(outPath(QStringLiteral("gone/x.json")));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Works out the expected folder on the running machine, since a documents folder need not
    // exist there; the home folder stands in for it.
    const QString fallback = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    // The folder has to exist twice over: for the file to be written, and for it to count as the
    // remembered folder later.
    ASSERT_TRUE(QDir().mkpath(outPath(QStringLiteral("exports"))));

    ExportSheet* content = openSheet(QStringLiteral("c1"));
    QStringList seenWhileChoosing;
    bool enabledWhileChoosing = true;
    // Runs while the dialog is open, the one moment at which the button's state during the choice
    // can be seen. It captures locals by reference and is therefore taken out again before the
    // second export.
    dialogs->whileSaving = [&](const FileDialogs::SaveRequest&) {
        seenWhileChoosing << content->exportButton()->text();
        enabledWhileChoosing = content->exportButton()->isEnabled();
    };
    const QString path = outPath(QStringLiteral("exports/a.json"));
    const QString expected = content->renderedText();
    dialogs->saveAnswers.push_back({ path });
    exportNow(content);
    ASSERT_EQ(dialogs->saveRequests.size(), 1);
    EXPECT_EQ(dialogs->saveRequests.first().folder, fallback);
    // One entry proves both that the hook ran once and that the text still named the format while
    // no file was chosen.
    EXPECT_EQ(seenWhileChoosing, QStringList { QStringLiteral("导出为 .json") });
    EXPECT_FALSE(enabledWhileChoosing) << "a second press waits for the dialog";
    EXPECT_EQ(fileText(path), expected);

    // The next sheet starts where this file went.
    dialogs->whileSaving = nullptr;
    // A new sheet is needed, because the successful export closed the first one.
    content = openSheet(QStringLiteral("c1"));
    dialogs->saveAnswers.push_back({ std::nullopt });
    exportNow(content);
    ASSERT_EQ(dialogs->saveRequests.size(), 2);
    // The request is recorded before its answer counts, so a cancelled dialog is enough to learn
    // the folder.
    EXPECT_EQ(dialogs->saveRequests.last().folder, outPath(QStringLiteral("exports")));
}

// A double click on the export button asks for one file, also when the first dialog was
// cancelled before the second press came.
TEST_F(ExportSheetTest, ADoubleClickAsksForOneFile)
{
    seedSample();
    ExportSheet* content = openSheet(QStringLiteral("c1"));
    ui::Button* button = content->exportButton();
    // Where the pointer reaches it.
    for (QScrollArea* area : root->findChildren<QScrollArea*>()) {
        // Real presses go to a place in the window, so the button is scrolled into view in
        // whichever scroll areas contain it, with a vertical margin of 40 pixels.
        if (area->widget() && area->widget()->isAncestorOf(button))
            area->ensureWidgetVisible(button, 0, 40);
    }
    // Lets the scrolling and the layout settle before the button's position is used.
    pumpEvents(std::chrono::milliseconds(30));
    // The callback runs between the two presses and waits until the first export has released the
    // button. The second press thus meets an enabled button, and a disabled state alone cannot be
    // what stops it.
    realDoubleClick(button, {}, [&] { waitUntil([&] { return button->isEnabled(); }); });
    // Gives a wrongly accepted second press time to open its dialog before the requests are
    // counted.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(dialogs->saveRequests.size(), 1);
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(ExportSheetTest, AFailedSaveIsReportedAndTheChoicesStay)
{
    seedSample();
    ExportSheet* content = openSheet(QStringLiteral("c1"));
    Q_EMIT content->formatSelector()->cardFor(ExportFormat::markdown)->clicked();
    // Both choices differ from the defaults, Markdown instead of JSON and metadata off instead of
    // on, so a sheet that reset itself after the failure would be noticed.
    content->findChild<ui::ToggleSwitch*>(QStringLiteral("ExportMetadataSwitch"))->click();
    // The dialog succeeds here and the write fails, because the folder does not exist.
    dialogs->saveAnswers.push_back({ QStringLiteral("/no/such/folder/out.md") });
    exportNow(content);
    EXPECT_EQ(toastText(), QStringLiteral("导出失败：无法写入文件：/no/such/folder/out.md"));
    EXPECT_TRUE(AppToast::current(root.get())->isError());
    // After a failure the sheet stays open with its button enabled, so the user can pick another
    // place without choosing again.
    EXPECT_TRUE(sheet && !sheet->isFinished());
    EXPECT_EQ(content->effectiveFormat(), ExportFormat::markdown);
    EXPECT_FALSE(content->options().includeMetadata);
    EXPECT_TRUE(content->exportButton()->isEnabled());
}

TEST_F(ExportSheetTest, AGroupConversationExportsAsTeamJson)
{
    seed(QStringLiteral("g1"), QStringLiteral("群聊：产品讨论"),
        { { MessageRole::user, QStringLiteral("大家怎么看？") },
            { MessageRole::assistant, QStringLiteral("〈小明〉我觉得可以。"), QStringLiteral("小明") } },
        true);
    // A group has one format, so the sheet shows a note in place of the selector. Code that uses
    // formatSelector() has to expect null.
    ExportSheet* content = openSheet(QStringLiteral("g1"));
    EXPECT_EQ(content->formatSelector(), nullptr);
    EXPECT_TRUE(content->findChild<ui::Card*>(QStringLiteral("ExportGroupNote")));
    EXPECT_EQ(content->effectiveFormat(), ExportFormat::teamJson);
    EXPECT_EQ(content->exportButton()->text(), QStringLiteral("导出为 .teamJson"));
    dialogs->saveAnswers.push_back({ outPath(QStringLiteral("team.teamJson")) });
    exportNow(content);
    ASSERT_EQ(dialogs->saveRequests.size(), 1);
    // Only the ending is compared, as the rest of the name follows the rule checked for ordinary
    // conversations.
    EXPECT_TRUE(dialogs->saveRequests.first().fileName.endsWith(QStringLiteral(".teamJson")));
    EXPECT_EQ(dialogs->saveRequests.first().extensions, QStringList { QStringLiteral("teamJson") });
}

TEST_F(ExportSheetTest, EmptyAndSystemOnlyConversations)
{
    seed(QStringLiteral("empty"), QStringLiteral("空"), {});
    ExportSheet* content = openSheet(QStringLiteral("empty"));
    EXPECT_EQ(
        content->findChild<ui::Label*>(QStringLiteral("ExportSizeHint"))->text(), QStringLiteral("暂无消息"));
    // With no messages at all the button exists but cannot be pressed, unlike the missing
    // conversation, which has no button.
    EXPECT_FALSE(content->exportButton()->isEnabled());
    sheet->close();
    // Removes the closed sheet for good before the next one opens in the same window.
    flushDeletes();

    // System messages are counted and enable the button, but never reach the file.
    seed(QStringLiteral("sys"), QStringLiteral("系统"),
        { { MessageRole::system, QString(2048, QLatin1Char('s')) } });
    content = openSheet(QStringLiteral("sys"));
    // 2048 characters read as 2.0 thousand, with one decimal place.
    EXPECT_EQ(content->sizeHintText(), QStringLiteral("1 条消息 · 约 2.0 千字"));
    EXPECT_TRUE(content->exportButton()->isEnabled());
    // The hint above counts one message while the file counts none: the hint takes in system
    // messages, the export filters them out.
    EXPECT_TRUE(content->renderedText().contains(QStringLiteral("\"message_count\": 0")));
}

TEST_F(ExportSheetTest, AMissingConversationShowsTheErrorAndNoButton)
{
    // Nothing was seeded, so loading ends in the error state.
    ExportSheet* content = openSheet(QStringLiteral("gone"));
    auto* error = content->findChild<ui::Label*>(QStringLiteral("ExportErrorText"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), QStringLiteral("会话不存在，可能已被删除"));
    // Neither the button nor the selector is created in this state, so both accessors return null
    // rather than a disabled widget.
    EXPECT_EQ(content->exportButton(), nullptr);
    EXPECT_EQ(content->formatSelector(), nullptr);
    EXPECT_TRUE(content->renderedText().isEmpty());
    grabToPng(root.get(), QStringLiteral("export_sheet_missing_light"));
}

TEST_F(ExportSheetTest, ThePreviewShowsTheFirst600UnitsWithoutSplittingACharacter)
{
    // One character made of two UTF-16 units, so it can lie across the cut.
    const QString emoji = QStringLiteral("😀");
    struct Case {
        QString text;
        QString shown;
    };
    // Exactly 600 units pass unchanged and 601 are cut to 600 plus a new line and an ellipsis.
    // With the emoji, 598 + 2 = 600 still fits, while 599 + 2 = 601 would cut between its halves,
    // so 599 units remain. An empty text gives a placeholder.
    const QList<Case> cases {
        { QString(), QStringLiteral("（暂无内容）") },
        { QString(600, QLatin1Char('a')), QString(600, QLatin1Char('a')) },
        { QString(601, QLatin1Char('a')), QString(600, QLatin1Char('a')) + QStringLiteral("\n…") },
        { QString(598, QLatin1Char('a')) + emoji, QString(598, QLatin1Char('a')) + emoji },
        // A pair across the cut is left out whole rather than halved.
        { QString(599, QLatin1Char('a')) + emoji, QString(599, QLatin1Char('a')) + QStringLiteral("\n…") },
        { QString(599, QLatin1Char('a')) + emoji + QStringLiteral("b"),
            QString(599, QLatin1Char('a')) + QStringLiteral("\n…") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportPreviewCard::previewOf(c.text), c.shown) << c.text.size();
}

TEST_F(ExportSheetTest, TheBatchActionSaysWhatItWrote)
{
    seedSample();
    seed(QStringLiteral("c2"), QStringLiteral("二"), { { MessageRole::user, QStringLiteral("b") } });
    const QString path = outPath(QStringLiteral("batch.json"));
    dialogs->saveAnswers.push_back({ path });
    // The ids come in the user's order, with one that does not exist in the middle. It is skipped
    // without failing the export, so the toast speaks of 2 conversations for 3 ids.
    EXPECT_TRUE(await(exportSelectedConversations(
        page, { QStringLiteral("c2"), QStringLiteral("nope"), QStringLiteral("c1") }, container.get())));
    EXPECT_EQ(toastText(), QStringLiteral("已导出 2 个会话到：") + path);
    EXPECT_TRUE(fileText(path).contains(QStringLiteral("\"conversation_id\": \"c2\"")));

    // Without this the success toast from above could still be showing, and the check for silence
    // after a cancelled dialog would fail.
    AppToast::dismissCurrent();
    dialogs->saveAnswers.push_back({ std::nullopt });
    EXPECT_FALSE(await(exportSelectedConversations(page, { QStringLiteral("c1") }, container.get())));
    EXPECT_TRUE(toastText().isEmpty());

    dialogs->saveAnswers.push_back({ QStringLiteral("/no/such/folder/x.json") });
    // A failed write returns false just as a cancelled dialog does; the toast is what tells them
    // apart.
    EXPECT_FALSE(await(exportSelectedConversations(page, { QStringLiteral("c1") }, container.get())));
    EXPECT_EQ(toastText(), QStringLiteral("导出失败：无法写入文件：/no/such/folder/x.json"));
    EXPECT_TRUE(AppToast::current(root.get())->isError());
}

// Saves pictures for a person to look at and compares none of them. It fails only if the sheet
// does not load or has no scroll area.
TEST_F(ExportSheetTest, Grabs)
{
    seedSample();
    ExportSheet* content = openSheet(QStringLiteral("c1"));
    grabToPng(root.get(), QStringLiteral("export_sheet_light"));
    Q_EMIT content->formatSelector()->cardFor(ExportFormat::markdown)->clicked();
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("export_sheet_dark"));
    sheet->setFraction(0.95);
    // The taller sheet needs a layout pass first, because the scroll range read further down
    // depends on it.
    pumpEvents(std::chrono::milliseconds(30));
    grabToPng(root.get(), QStringLiteral("export_sheet_tall_dark"));
    auto* scroll = content->findChild<ui::ScrollArea*>();
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    grabToPng(root.get(), QStringLiteral("export_sheet_bottom_dark"));
    applyPalette(AppPalette::light());
    grabToPng(root.get(), QStringLiteral("export_sheet_bottom_light"));
}

} // namespace
