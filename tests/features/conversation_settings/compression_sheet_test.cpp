/*
 * Drives the compression sheet from end to end against a test database and a local HTTP server
 * that plays the model. The fixture seeds messages and settings through the stores, opens the
 * sheet, and the tests then work its controls and compare the labels, the toast, the stored
 * settings, the stored view and the number of summary requests. Expected token figures are
 * computed with the same estimator and compressor the program uses. Nearly everything is
 * asynchronous, so a test has to wait for a signal or a state before it checks a result.
 */
#include "ai/context/context_compressor.h"
#include "ai/context/token_estimator.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/platform_compliance_config.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/conversation.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/application/compression_controller.h"
#include "features/conversation_settings/ui/compression_ratio_slider.h"
#include "features/conversation_settings/ui/compression_sheet.h"
#include "features/conversation_settings/ui/compression_usage_card.h"
#include "features/conversation_settings/ui/view_conflict_banner.h"
#include "platform/shared_preferences.h"
#include "providers/ai_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "support/local_ai_server.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/real_double_click.h"
#include "support/test_database_container.h"
#include "support/test_home.h"
#include "support/text_fit.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/confirm_dialog.h"
#include "ui/kit_fixture.h"
#include "ui/label.h"
#include "ui/linear_progress.h"
#include "ui/modal_layer.h"
#include "ui/scroll_bars.h"
#include "ui/slider.h"
#include "ui/toggle_switch.h"

#include <QScrollBar>

namespace {

using namespace std::chrono_literals;

const QString kConv = QStringLiteral("conv-sheet");
const QString kDevice = QStringLiteral("dev-sheet");
const QString kPath = QStringLiteral("/chat/completions");

// Each test gets its own server, database and provider container. Opening the sheet is left to
// openSheet(), because the sheet loads its settings as it opens and a test must store its own
// before that.
class CompressionSheetTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        ASSERT_TRUE(server.start());
        // Answers the chat completion path with a fixed summary and returns nothing for other
        // paths. Both counters are reached through this, so a test may set replyDelayMs after
        // SetUp and it applies to the next request.
        server.setHandler([this](const LocalAiRequest& request) -> std::optional<LocalAiResponse> {
            if (request.path != kPath)
                return std::nullopt;
            ++summaryCalls;
            LocalAiResponse response
                = LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("压缩后的摘要")));
            response.headerDelayMs = replyDelayMs;
            return response;
        });
        container = std::make_unique<di::ProviderContainer>();
        // The overrides go in before the first readAsync() below. A provider read earlier would
        // have been built from the real environment instead of the test database and the local
        // server's address.
        useTestDatabase(*container, db, deletionLog, kDevice);
        container->overrideProvider(aiClientEnvironmentProvider, [this](di::Ref) {
            return AiClientEnvironment { server.baseUrl(), {} };
        });
        container->overrideProvider(platformComplianceProvider, [this](di::Ref) { return compliance; });
        await(saveApiService(
            container.get(), AiServiceConfig { QString(), QStringLiteral("sk-one"), QString() }));
        conversations = await(container->readAsync(conversationStoreProvider));
        messages = await(container->readAsync(messageStoreProvider));
        views = await(container->readAsync(compactionViewStoreProvider));
        prefs = await(container->readAsync(sharedPrefsProvider));
        await(conversations->upsert(Conversation::create(kConv, QStringLiteral("压缩面板"))));
    }

    void TearDown() override
    {
        // The sheets were opened with the raw container pointer, so the container is released
        // after the base class has torn down its own part.
        KitTest::TearDown();
        container.reset();
    }

    // Stores count messages, user and assistant in turn, and returns them so that a test can
    // compute expected estimates from the same data. Ids are the prefix plus the index, so a
    // second call within one test needs another prefix to get new ids.
    QList<ChatMessage> seed(int count, int length, const QString& prefix = QStringLiteral("m"))
    {
        QList<ChatMessage> list;
        for (int i = 0; i < count; ++i) {
            ChatMessage::Fields f;
            f.id = prefix + QString::number(i);
            f.conversationId = kConv;
            f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
            // The number at the front makes the texts differ, and left(length) cuts the filler so
            // that the number does not add to the size. With length 40, message 3 is "第3条"
            // followed by 37 filler characters.
            f.content = (QStringLiteral("第%1条").arg(i) + QString(length, QChar(u'文'))).left(length);
            // Messages lie ten minutes apart (600000 ms), which gives them a clear order in time.
            f.createdAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + qint64(i) * 600000, Qt::UTC);
            f.updatedAt = f.createdAt;
            f.deviceId = kDevice;
            f.versionVector = VectorClock().tick(kDevice);
            list.append(ChatMessage(f));
            await(messages->insertOrMerge(list.last()));
        }
        return list;
    }

    // Builds on forNew(), so a second call replaces earlier settings with defaults plus the new
    // changes instead of adding to them. The row is written straight to the store, and the
    // invalidation makes the settings provider read it again.
    void storeSettings(const ConversationSettings::Changes& changes)
    {
        await(conversations->saveSettings(ConversationSettings::forNew(kConv).copyWith(changes)));
        container->invalidate(settingsProvider, kConv);
    }

    // Returns once the settings and the view conflict are loaded. The messages are not part of
    // that wait, so a test that depends on their count or estimate must wait for it. EXPECT is
    // used because ASSERT needs a function returning void.
    CompressionSheet* openSheet()
    {
        sheet = CompressionSheet::open(page, kConv, container.get());
        auto* content = qobject_cast<CompressionSheet*>(sheet->content());
        EXPECT_TRUE(content);
        EXPECT_TRUE(
            waitUntil([&] { return content->isSettingsLoaded() && content->conflictBanner()->isLoaded(); }));
        return content;
    }

    // An empty string stands for no toast at present.
    QString toastText() const
    {
        AppToast* toast = AppToast::current(root.get());
        return toast ? toast->message() : QString();
    }

    // Waits for a question on top of the modal layer, as it may appear some time after the press.
    // A finished dialog can still be on top while it goes away, so it is not accepted. Callers
    // check the result, since it is null if nothing came in time.
    ui::ConfirmDialog* confirmDialog()
    {
        ui::ConfirmDialog* dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            dialog = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
            return dialog && !dialog->isFinished();
        }));
        return dialog;
    }

    void waitFor(
        CompressionSheet* content, void (CompressionSheet::*signal)(), const std::function<void()>& action)
    {
        // The connection is made before the action runs, so a signal sent from within the action
        // is caught too. It is cut afterwards because the lambda refers to this local flag, and a
        // later signal would write to a dead variable.
        bool done = false;
        auto connection = QObject::connect(content, signal, [&] { done = true; });
        action();
        EXPECT_TRUE(waitUntil([&] { return done; }, 5000ms));
        QObject::disconnect(connection);
    }

    // Returns the index of the first selected card, 0 to 2, or -1 when none is selected.
    int selectedLevel(CompressionSheet* content) const
    {
        for (int i = 0; i < 3; ++i)
            if (content->levelCard(i)->isSelected())
                return i;
        return -1;
    }

    LocalAiServer server;
    PlatformComplianceConfig compliance;
    std::shared_ptr<Database> db;
    KillerFileStore deletionLog;
    std::unique_ptr<di::ProviderContainer> container;
    std::shared_ptr<ConversationStore> conversations;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<CompactionViewStore> views;
    std::shared_ptr<SharedPreferences> prefs;
    // Set by openSheet() to the sheet opened last. After close() and flushDeletes() it must not be
    // used until the next openSheet().
    ui::BottomSheet* sheet = nullptr;
    // Requests that reached the completion path; 0 proves that the model was not asked.
    int summaryCalls = 0;
    // Holds back the reply so that the busy state lasts long enough to be seen.
    int replyDelayMs = 0;
};

TEST_F(CompressionSheetTest, OpensWithTheDefaultsAndMeasuresTheConversation)
{
    const QList<ChatMessage> list = seed(10, 40);
    CompressionSheet* content = openSheet();
    EXPECT_TRUE(content->autoPromptSwitch()->isChecked());
    EXPECT_EQ(content->thresholdLabel()->text(), "触发阈值：80%");
    EXPECT_EQ(selectedLevel(content), 1);
    // openSheet() does not wait for the messages. With 10 of them, 15% is 1.5 and shows as 2, and
    // 10% is 1, which leaves 10 - 2 - 1 = 7 in the middle.
    ASSERT_TRUE(waitUntil([&] { return content->visibleMessages() == 10; }));
    EXPECT_EQ(content->newestSlider()->figureLabel()->text(), "15% ≈ 2 条");
    EXPECT_EQ(content->oldestSlider()->figureLabel()->text(), "10% ≈ 1 条");
    EXPECT_EQ(content->middleNote()->text(),
        "中段 7 "
        "条会按\"越老保留越少\"处理：较新的保留原文，再早的只留开头片段，最早的折叠进摘要。被标记为重要记忆的"
        "内容会整条跳过。");
    EXPECT_EQ(content->contextLimit(), 64000);
    EXPECT_TRUE(content->limitNote()->text().startsWith("当前上下文上限："));
    EXPECT_TRUE(content->limitNote()->text().endsWith(
        "（在「会话设置 → 上下文上限」里调整）\n压缩只把老内容换成摘要，不会删除你的对话记录。"));
    const qint64 tokens = TokenEstimator::estimateMessages(list);
    ASSERT_TRUE(waitUntil([&] {
        return content->usageCard()->figureLabel()->text() == CompressionUsageCard::figureText(tokens, 64000);
    }));
    EXPECT_EQ(content->usageCard()->countLabel()->text(), "10 条可见消息");
    // isVisibleTo() asks whether the widget would show if the content did, so a sheet still moving
    // or scrolled does not disturb the answer.
    EXPECT_FALSE(content->messageBox()->isVisibleTo(content));
    EXPECT_FALSE(content->viewRow()->isVisibleTo(content));
    EXPECT_FALSE(content->conflictBanner()->isVisibleTo(content));

    // Every control redraws at once; nothing is stored.
    content->newestSlider()->slider()->setRealValue(0.40);
    EXPECT_EQ(content->newestSlider()->figureLabel()->text(), "40% ≈ 4 条");
    EXPECT_TRUE(content->middleNote()->text().startsWith("中段 5 条"));
    Q_EMIT content->levelCard(2)->clicked();
    EXPECT_EQ(selectedLevel(content), 2);
    EXPECT_EQ(await(conversations->getSettings(kConv)).compressionLevel(), 1);
}

// With nothing to divide, the note must say there is no middle instead of showing a count of zero.
TEST_F(CompressionSheetTest, WithoutMessagesThereIsNoMiddle)
{
    CompressionSheet* content = openSheet();
    EXPECT_EQ(content->middleNote()->text(), "当前保留比例已覆盖全部消息，没有中段可压缩。");
    EXPECT_EQ(content->usageCard()->countLabel()->text(), "0 条可见消息");
}

TEST_F(CompressionSheetTest, AStoredLevelOutOfRangeIsClamped)
{
    struct Case {
        qint64 stored;
        int shown;
    };
    // Levels run from 0 to 2, so -1 shows as 0 and 7 as 2. A stored 0 is a real level and must not
    // be taken for unset, which would show the default 1.
    for (const Case& c : { Case { -1, 0 }, Case { 7, 2 }, Case { 0, 0 } }) {
        storeSettings({ .compressionLevel = c.stored });
        CompressionSheet* content = openSheet();
        EXPECT_EQ(selectedLevel(content), c.shown) << c.stored;
        // The next round stores new settings, and a sheet reads them when it opens, so the old one
        // has to be gone first.
        sheet->close();
        flushDeletes();
    }
}

TEST(CompressionUsageCardTest, WarnsFromEightyPercentAndGuardsAZeroLimit)
{
    CompressionUsageCard card;
    // 51200 / 64000 is exactly 0.8, and the warning includes that edge. One token less is about
    // 0.79998, which would still round to 80%, so the check has to use the unrounded share.
    card.setFigures(51200, 64000, 3);
    EXPECT_EQ(card.figureLabel()->text(), "51200 / 64000 tokens（80%）");
    EXPECT_TRUE(card.warningLabel()->isVisibleTo(&card));
    card.setFigures(51199, 64000, 3);
    EXPECT_FALSE(card.warningLabel()->isVisibleTo(&card));
    // A limit of 0 gives a share of 0 rather than a division by zero, and with it no warning.
    card.setFigures(900, 0, 3);
    EXPECT_EQ(card.figureLabel()->text(), "900 / 0 tokens（0%）");
    EXPECT_FALSE(card.warningLabel()->isVisibleTo(&card));
    // 90000 / 64000 is about 1.41; the share is capped at 1.
    EXPECT_DOUBLE_EQ(CompressionUsageCard::usageOf(90000, 64000), 1.0);
}

TEST_F(CompressionSheetTest, SavingKeepsTheOtherSettings)
{
    // Neither value is edited in this test. They would fall back to defaults if the save built a
    // new record instead of changing the stored one.
    storeSettings({ .temperature = 0.5, .contextLimit = 32000 });
    CompressionSheet* content = openSheet();
    EXPECT_EQ(content->contextLimit(), 32000);
    Q_EMIT content->levelCard(0)->clicked();
    content->oldestSlider()->slider()->setRealValue(0.30);
    content->thresholdSlider()->setRealValue(0.5);
    content->autoPromptSwitch()->setChecked(false);
    // The save runs asynchronously, so the store is read after saveFinished rather than right
    // after the click.
    waitFor(content, &CompressionSheet::saveFinished, [&] { content->saveButton()->click(); });
    EXPECT_EQ(toastText(), "压缩设置已保存");
    const ConversationSettings stored = await(conversations->getSettings(kConv));
    EXPECT_EQ(stored.compressionLevel(), 0);
    EXPECT_NEAR(stored.keepOldestRatio(), 0.30, 1e-9);
    EXPECT_NEAR(stored.compressionThreshold(), 0.5, 1e-9);
    EXPECT_FALSE(stored.compressionEnabled());
    EXPECT_DOUBLE_EQ(stored.temperature(), 0.5);
    EXPECT_EQ(stored.contextLimit(), 32000);
    // The working copy is not replaced by the save coming back.
    EXPECT_EQ(selectedLevel(content), 0);
}

TEST_F(CompressionSheetTest, CancellingTheConfirmationChangesNothing)
{
    const QList<ChatMessage> list = seed(20, 300);
    CompressionSheet* content = openSheet();
    Q_EMIT content->levelCard(2)->clicked();
    content->compressButton()->click();
    ui::ConfirmDialog* dialog = confirmDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->title(), "确认压缩");
    grabToPng(root.get(), QStringLiteral("compression_confirm_light"));
    // Priced with the stored (medium) level, not the one picked but not saved.
    auto* cost = dialog->findChild<ui::Label*>(QStringLiteral("CompressionCostText"));
    ASSERT_TRUE(cost);
    EXPECT_EQ(
        cost->text(), ContextCompressor::estimateCost(list, ConversationSettings::forNew(kConv)).display());
    // Guards the check above: if both levels cost the same, it could not tell which of them was
    // used for the price.
    EXPECT_NE(cost->text(),
        ContextCompressor::estimateCost(
            list, ConversationSettings::forNew(kConv).copyWith({ .compressionLevel = 2 }))
            .display());
    bool finished = false;
    // compressFinished is sent for a cancelled run as well, so it marks the end of the run and not
    // its success.
    QObject::connect(content, &CompressionSheet::compressFinished, [&] { finished = true; });
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(summaryCalls, 0);
    EXPECT_FALSE(await(views->get(kConv)).has_value());
    EXPECT_EQ(await(conversations->getSettings(kConv)).compressionLevel(), 1);
}

// A refusal that can be worked out locally comes as a toast, with no question about cost, no save
// and no request. The sheet must plan with its unsaved controls here, unlike the price in the
// confirmation, which uses the stored level.
TEST_F(CompressionSheetTest, ARefusalThatNeedsNoModelIsToldBeforeAnyCostIsAsked)
{
    struct Case {
        const char* name;
        int count;
        int length;
        int level; // picked in the sheet, not saved
        double keepOldest;
    };
    // Too few messages; and messages that the picked light level would keep whole (the stored
    // medium level would fold some, so only the working copy explains the refusal).
    const Case cases[]
        = { { "three messages", 3, 300, 1, 0.15 }, { "light keeps everything", 12, 60, 0, 0.30 } };
    QList<ChatMessage> previous;
    for (const Case& c : cases) {
        // The previous case's messages are removed so that the count of this case is right. The
        // new ids begin with "three" or "light", so they do not meet the deleted ones.
        for (const ChatMessage& m : previous)
            await(messages->deleteSingle(kConv, m.id(), kDevice));
        const QList<ChatMessage> list = seed(c.count, c.length, QString::fromLatin1(c.name).left(5));
        previous = list;
        const ConversationSettings stored = await(conversations->getSettings(kConv));
        const ConversationSettings working
            = stored.copyWith({ .compressionLevel = c.level, .keepOldestRatio = c.keepOldest });
        // The expected text comes from the compressor itself, run with the same level and ratio
        // that are set in the sheet below.
        const std::optional<QString> refusal = ContextCompressor::plan(list, {}, working).refusal;
        ASSERT_TRUE(refusal.has_value()) << c.name;
        // Pins the wording for one case, so the test does not merely compare the compressor's text
        // with itself: 3 messages against a minimum of 6.
        if (c.count == 3) {
            EXPECT_EQ(*refusal, "消息只有 3 条，还不足以压缩（至少 6 条）");
        }

        CompressionSheet* content = openSheet();
        Q_EMIT content->levelCard(c.level)->clicked();
        content->oldestSlider()->slider()->setRealValue(c.keepOldest);
        waitFor(content, &CompressionSheet::compressFinished, [&] { content->compressButton()->click(); });
        EXPECT_FALSE(qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top())) << c.name;
        EXPECT_EQ(toastText(), *refusal) << c.name;
        // Nothing saved, nothing asked of the model.
        EXPECT_EQ(await(conversations->getSettings(kConv)).compressionLevel(), stored.compressionLevel())
            << c.name;
        EXPECT_EQ(summaryCalls, 0);
        if (c.count == 3) {
            grabToPng(root.get(), QStringLiteral("compression_refusal_light"));
            applyPalette(AppPalette::dark());
            grabToPng(root.get(), QStringLiteral("compression_refusal_dark"));
            applyPalette(AppPalette::light());
        }
        sheet->close();
        flushDeletes();
    }
}

TEST_F(CompressionSheetTest, CompressesAfterConfirmingAndUndoes)
{
    seed(20, 300);
    // Without the delay the summary could be back before the wait below ever saw the busy text.
    replyDelayMs = 300;
    CompressionSheet* content = openSheet();
    Q_EMIT content->levelCard(2)->clicked();
    bool finished = false;
    // Connected by hand instead of through waitFor(), because the test has to answer the dialog
    // and look at the busy button before the run ends.
    QObject::connect(content, &CompressionSheet::compressFinished, [&] { finished = true; });
    content->compressButton()->click();
    ui::ConfirmDialog* dialog = confirmDialog();
    ASSERT_TRUE(dialog);
    dialog->confirmButton()->click();

    // Busy while the summary call runs.
    ASSERT_TRUE(waitUntil([&] { return content->compressButton()->text() == "压缩中…"; }));
    EXPECT_FALSE(content->compressButton()->isEnabled());
    EXPECT_TRUE(content->compressButton()->isBusy());
    ASSERT_TRUE(waitUntil([&] { return finished; }, 5000ms));

    // Saved first, then compressed with the new level.
    EXPECT_EQ(await(conversations->getSettings(kConv)).compressionLevel(), 2);
    const std::optional<CompactionView> view = await(views->get(kConv));
    ASSERT_TRUE(view.has_value());
    // Level 2 was picked but not saved by hand. Finding it in the view shows that the run stored
    // the working settings before it compressed.
    EXPECT_EQ(view->level(), 2);
    EXPECT_EQ(summaryCalls, 1);
    const QString result = content->messageLabel()->text();
    EXPECT_TRUE(result.startsWith("压缩完成：")) << result.toStdString();
    EXPECT_EQ(toastText(), result);
    EXPECT_TRUE(content->messageBox()->isVisibleTo(content));
    EXPECT_EQ(content->compressButton()->text(), "立即压缩");
    EXPECT_TRUE(content->compressButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return content->viewRow()->isVisibleTo(content); }));
    EXPECT_EQ(content->viewLabel()->text(),
        QStringLiteral("已折叠 %1 条、截断 %2 条（原文都还在）")
            .arg(view->foldedCount())
            .arg(view->excerptCount()));
    // materialize() gives the messages as they look through the view, with folds and excerpts
    // applied. The usage card must count those and not the full originals.
    const qint64 after = TokenEstimator::estimateMessages(view->materialize(await(messages->readAll(kConv))));
    EXPECT_EQ(content->usageCard()->figureLabel()->text(), CompressionUsageCard::figureText(after, 64000));

    sheet->setFraction(0.95);
    pumpEvents(30ms);
    auto* scroll = content->findChild<ui::ScrollArea*>();
    ASSERT_TRUE(scroll);
    grabToPng(root.get(), QStringLiteral("compression_sheet_light"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    grabToPng(root.get(), QStringLiteral("compression_sheet_bottom_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("compression_sheet_bottom_dark"));
    scroll->verticalScrollBar()->setValue(0);
    // The toast from the compression is removed before the next image; its text was already
    // checked above.
    AppToast::dismissCurrent();
    grabToPng(root.get(), QStringLiteral("compression_sheet_dark"));
    applyPalette(AppPalette::light());

    waitFor(content, &CompressionSheet::undoFinished, [&] { content->undoButton()->click(); });
    EXPECT_EQ(toastText(), "已撤销压缩，全部原文已恢复");
    // The undo leaves a view that folds nothing, so that it reaches the other device too.
    const std::optional<CompactionView> undone = await(views->get(kConv));
    EXPECT_TRUE(!undone || undone->isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !content->viewRow()->isVisibleTo(content); }));
    // After the undo the figure must be back at the estimate for the full messages.
    const qint64 full = TokenEstimator::estimateMessages(await(messages->readAll(kConv)));
    EXPECT_EQ(content->usageCard()->figureLabel()->text(), CompressionUsageCard::figureText(full, 64000));
}

// "立即压缩" pressed twice within the double-click interval asks once and is busy from the first
// press; "开始压缩" pressed twice compresses once; "撤销压缩" pressed twice undoes once.
TEST_F(CompressionSheetTest, EachButtonPressedTwiceActsOnce)
{
    seed(20, 300);
    CompressionSheet* content = openSheet();
    sheet->setFraction(0.95);
    pumpEvents(50ms);
    auto* scroll = content->findChild<ui::ScrollArea*>();
    ASSERT_TRUE(scroll);
    // The double click acts on the real widget, so the button is scrolled into view with some room
    // below and above it.
    scroll->ensureWidgetVisible(content->compressButton(), 0, 80);
    pumpEvents(30ms);
    int compressed = 0;
    int undone = 0;
    QObject::connect(content, &CompressionSheet::compressFinished, [&] { ++compressed; });
    QObject::connect(content, &CompressionSheet::undoFinished, [&] { ++undone; });
    // Counts the open questions under the root. confirmDialog() sees just the topmost one and
    // would miss a second dialog beneath it.
    auto openQuestions = [&] {
        int open = 0;
        for (ui::ConfirmDialog* dialog : root->findChildren<ui::ConfirmDialog*>())
            open += dialog->isVisible() && !dialog->isFinished() ? 1 : 0;
        return open;
    };

    bool busyAfterFirst = false;
    // The state is read inside the double click rather than after it, because a button that turned
    // busy on the second press would look the same afterwards.
    realDoubleClick(
        content->compressButton(), {}, [&] { busyAfterFirst = !content->compressButton()->isEnabled(); });
    ui::ConfirmDialog* dialog = confirmDialog();
    ASSERT_TRUE(dialog);
    // Time for a second run's readings to end in a second question.
    pumpEvents(150ms);
    EXPECT_EQ(openQuestions(), 1);
    EXPECT_TRUE(busyAfterFirst) << "busy from the first press";
    EXPECT_TRUE(content->compressButton()->isBusy()) << "busy while its question is open";
    // The sheet under its question, at the widths a user meets.
    for (const int width : { 640, 700, 1280 }) {
        root->resize(width, 720);
        // The test sets the geometry of the page layer and the page itself after each resize, so
        // that the sheet is laid out for the new width before texts are checked for clipping.
        pageLayer->setGeometry(root->rect());
        page->setGeometry(pageLayer->rect());
        pumpEvents(50ms);
        const QStringList faults = clippedTexts(root.get());
        EXPECT_TRUE(faults.isEmpty())
            << width << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
        for (const bool dark : { false, true }) {
            applyPalette(dark ? AppPalette::dark() : AppPalette::light());
            pumpEvents(30ms);
            grabToPng(root.get(),
                QStringLiteral("compression_busy_question_") + QString::number(width)
                    + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
        }
        applyPalette(AppPalette::light());
    }
    root->resize(1280, 720);
    pageLayer->setGeometry(root->rect());
    page->setGeometry(pageLayer->rect());
    pumpEvents(50ms);
    realDoubleClick(dialog->confirmButton());
    // Waits for at least one finished run, then gives a possible second one 150 ms to show up.
    // Checking for exactly one straight away could pass before the second had ended.
    ASSERT_TRUE(waitUntil([&] { return compressed >= 1 && openQuestions() == 0; }, 5000ms));
    pumpEvents(150ms);
    EXPECT_EQ(compressed, 1);
    EXPECT_EQ(summaryCalls, 1);
    EXPECT_EQ(openQuestions(), 0);
    EXPECT_TRUE(content->compressButton()->isEnabled());
    EXPECT_TRUE(toastText().startsWith("压缩完成：")) << toastText().toStdString();

    ASSERT_TRUE(waitUntil([&] { return content->viewRow()->isVisibleTo(content); }));
    pumpEvents(30ms);
    // The row with the undo button has just appeared, so the scroll position is set anew.
    scroll->ensureWidgetVisible(content->undoButton(), 0, 80);
    pumpEvents(30ms);
    // Reset, since the true left by the compress button would otherwise satisfy the check for the
    // undo button.
    busyAfterFirst = false;
    realDoubleClick(content->undoButton(), {}, [&] { busyAfterFirst = !content->undoButton()->isEnabled(); });
    ASSERT_TRUE(waitUntil([&] { return undone >= 1; }));
    pumpEvents(150ms);
    EXPECT_TRUE(busyAfterFirst);
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(toastText(), "已撤销压缩，全部原文已恢复");
}

TEST_F(CompressionSheetTest, AnUnreadableViewConflictShowsNothingAndStays)
{
    const QString key = ViewConflictBanner::preferenceKey(kConv);
    // An array, text that is not JSON, and an object without the rest of a view's fields. Each
    // leaves the banner hidden, and the stored text must stay exactly as it was rather than be
    // cleaned up.
    for (const QString& stored :
        { QStringLiteral("[1,2]"), QStringLiteral("不是 JSON"), QStringLiteral("{\"level\":1}") }) {
        await(prefs->setString(key, stored));
        CompressionSheet* content = openSheet();
        EXPECT_FALSE(content->conflictBanner()->otherView().has_value()) << stored.toStdString();
        EXPECT_FALSE(content->conflictBanner()->isVisibleTo(content));
        EXPECT_EQ(prefs->getString(key), stored);
        sheet->close();
        flushDeletes();
    }
}

TEST_F(CompressionSheetTest, TheViewConflictKeepsOursOrAdoptsTheirs)
{
    const QList<ChatMessage> list = seed(20, 300);
    // The folded ids are those of seeded messages, since seed() names them m0 to m19 here. Ours
    // folds one and theirs three, so the counts in the banner and the view row show which view is
    // meant.
    const CompactionView ours
        = CompactionView::create(kConv, kDevice, {}, { "m3" }, CompressionLevel::light, "我们的");
    await(views->save(ours));
    const CompactionView theirs = CompactionView::create(
        kConv, QStringLiteral("dev-peer"), {}, { "m2", "m3", "m4" }, CompressionLevel::heavy, "对端的");
    const QString key = ViewConflictBanner::preferenceKey(kConv);

    // Keep ours.
    await(prefs->setString(key, jsonDumpString(theirs.toJson())));
    CompressionSheet* content = openSheet();
    ViewConflictBanner* banner = content->conflictBanner();
    ASSERT_TRUE(banner->otherView().has_value());
    EXPECT_TRUE(banner->isVisibleTo(content));
    EXPECT_EQ(banner->textLabel()->text(),
        "另一台设备也压缩过这个对话（折叠 3 条，"
            + theirs.updatedAt().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
            + "）。两边的折叠范围不同，请选一边：");
    grabToPng(root.get(), QStringLiteral("compression_sheet_conflict_light"));
    bool resolved = false;
    QObject::connect(banner, &ViewConflictBanner::resolved, [&] { resolved = true; });
    banner->keepButton()->click();
    ASSERT_TRUE(waitUntil([&] { return resolved; }));
    EXPECT_EQ(toastText(), "已保留本机的压缩视图");
    // Resolving removes the stored conflict, so the same question does not return the next time
    // the sheet opens.
    EXPECT_FALSE(prefs->getString(key).has_value());
    EXPECT_EQ(await(views->get(kConv))->viewId(), ours.viewId());
    EXPECT_FALSE(banner->isVisibleTo(content));
    sheet->close();
    flushDeletes();

    // Adopt theirs: it replaces ours and the estimate follows it.
    await(prefs->setString(key, jsonDumpString(theirs.toJson())));
    // The first sheet and its banner are gone, so both pointers are taken again, and the flag is
    // cleared before the new banner is connected.
    content = openSheet();
    banner = content->conflictBanner();
    resolved = false;
    QObject::connect(banner, &ViewConflictBanner::resolved, [&] { resolved = true; });
    banner->adoptButton()->click();
    ASSERT_TRUE(waitUntil([&] { return resolved; }));
    EXPECT_EQ(toastText(), "已采用对端的压缩视图");
    EXPECT_FALSE(prefs->getString(key).has_value());
    EXPECT_EQ(await(views->get(kConv))->viewId(), theirs.viewId());
    // The expected figure is the conversation seen through their view. The card and the row
    // refresh after the choice, hence the waits.
    const qint64 through = TokenEstimator::estimateMessages(theirs.materialize(list));
    EXPECT_TRUE(waitUntil([&] {
        return content->usageCard()->figureLabel()->text()
            == CompressionUsageCard::figureText(through, 64000);
    }));
    EXPECT_TRUE(waitUntil([&] {
        return content->viewRow()->isVisibleTo(content)
            && content->viewLabel()->text().startsWith("已折叠 3 条");
    }));
}

} // namespace
