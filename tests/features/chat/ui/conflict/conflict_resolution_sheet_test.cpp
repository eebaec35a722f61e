/*
 * Drives the conflict sheet and the banner with records built in memory, so the message store is
 * not involved. Each sheet test passes a list of ConflictRecord through show(), which opens the
 * sheet inside a BottomSheet, and then reads back the texts and choice cards. The last test also
 * supplies the callbacks and holds the resolving coroutine open, to look at the sheet while it is
 * busy, after a failure and after deferring.
 */
#include "features/chat/ui/conflict/conflict_fixture.h"

#include "features/chat/ui/conflict/conflict_banner.h"
#include "features/chat/ui/conflict/conflict_resolution_sheet.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/icon_button.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace {

class ConflictResolutionSheetTest : public ConflictTest {
protected:
    // Version B is copied from version A, so both share the message id and conversation and differ
    // in device and in the weather words. The defaults give a pending conflict in "c1", and a test
    // overrides just what it is about.
    ConflictRecord record(int i, const QString& conversation = QStringLiteral("c1"),
        ConflictStatus status = ConflictStatus::pending, const QString& deviceA = QStringLiteral("dev-test"),
        const QString& deviceB = QStringLiteral("dev-peer-device"))
    {
        ChatMessage a = message(i, MessageRole::assistant, QStringLiteral("今天天气晴朗 %1").arg(i))
                            .copyWith({ .conversationId = conversation, .deviceId = deviceA });
        ChatMessage b
            = a.copyWith({ .content = QStringLiteral("今天天气多云 %1").arg(i), .deviceId = deviceB });
        return ConflictRecord(
            a.id(), conversation, a, b, QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, status);
    }

    ConflictResolutionSheet* show(
        QList<ConflictRecord> list, ConflictResolutionSheet::Callbacks callbacks = {})
    {
        root->show();
        auto* content = new ConflictResolutionSheet(std::move(list), std::move(callbacks));
        ui::BottomSheet::open(
            root.get(), content, { .initial = 0.6, .min = 0.2, .max = 0.85, .fitContent = true });
        // Gives the opened sheet some turns of the event loop before a test reads its texts or
        // cards.
        pumpEvents(std::chrono::milliseconds(20));
        return content;
    }
};

TEST_F(ConflictResolutionSheetTest, BannerTakesNoRoomWithoutConflicts)
{
    ConflictBanner banner;
    banner.setCount(0);
    EXPECT_TRUE(banner.isHidden());
    banner.setCount(3);
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.message(), QStringLiteral("有 3 处内容两边不一致，点这里选择整体保留哪一边"));
}

TEST_F(ConflictResolutionSheetTest, OnlyDeferredRecordsShowAllDone)
{
    // A deferred record does not count as pending. The list holds one record, yet pending() is
    // empty, the sheet says all is done and no choice card exists, so choiceCard() returns null.
    ConflictResolutionSheet* sheet = show({ record(1, QStringLiteral("c1"), ConflictStatus::deferred) });
    EXPECT_TRUE(sheet->pending().isEmpty());
    EXPECT_TRUE(sheet->visibleText().contains(QStringLiteral("冲突已全部处理完")));
    EXPECT_EQ(sheet->choiceCard(ConflictResolutionSheet::Action::local), nullptr);
}

TEST_F(ConflictResolutionSheetTest, ExplanationNamesSeveralConversationsOnly)
{
    ConflictResolutionSheet* one = show({ record(1), record(2) });
    EXPECT_FALSE(one->explanationText().contains(QStringLiteral("涉及")));
    // The first sheet is closed before the second opens, so the two are not stacked on the same
    // root.
    ui::BottomSheet::of(one)->close();
    ConflictResolutionSheet* three = show({ record(1, QStringLiteral("c1")), record(2, QStringLiteral("c2")),
        record(3, QStringLiteral("c3")) });
    EXPECT_TRUE(three->explanationText().startsWith(QStringLiteral("涉及 3 个会话。")));
}

TEST_F(ConflictResolutionSheetTest, SevenConflictsShowFiveSamplesAndTheRest)
{
    QList<ConflictRecord> list;
    for (int i = 1; i <= 7; ++i)
        list << record(i);
    ConflictResolutionSheet* sheet = show(list);
    const QString text = sheet->visibleText();
    EXPECT_TRUE(text.contains(QStringLiteral("差异样例（共 7 处 · 高亮处为不同内容）")));
    // Each sample has one line with this label, so 5 matches mean 5 samples. With 7 records that
    // leaves the 2 named in the closing line, and the totals still say 7.
    EXPECT_EQ(text.count(QStringLiteral("本机（dev-test）：")), 5);
    EXPECT_TRUE(text.contains(QStringLiteral("还有 2 处未列出，会按你上面的选择一起处理。")));
    EXPECT_TRUE(text.contains(QStringLiteral("同步冲突")));
    EXPECT_TRUE(text.contains(QStringLiteral("7 处")));
}

TEST_F(ConflictResolutionSheetTest, CardsShowShortDeviceIds)
{
    // The first id has exactly 8 characters and stays whole. The second has 9 and is cut to the
    // same 8, so both cards end alike.
    ConflictResolutionSheet* sheet = show({ record(1, QStringLiteral("c1"), ConflictStatus::pending,
        QStringLiteral("12345678"), QStringLiteral("123456789")) });
    const QString text = sheet->visibleText();
    EXPECT_TRUE(text.contains(QStringLiteral("舍弃对端的改动，本机内容原样保留 · ID 12345678")));
    EXPECT_TRUE(text.contains(QStringLiteral("用同步过来的内容覆盖本机改动 · ID 12345678")));
    EXPECT_FALSE(text.contains(QStringLiteral("ID 123456789")));
}

TEST_F(ConflictResolutionSheetTest, BusySheetIgnoresTapsAndAFailureLetsTheUserChooseAgain)
{
    int calls = 0;
    bool release = false;
    ConflictResolutionSheet::Callbacks callbacks;
    // The lambda captures locals by reference, so its coroutine must end before the test does.
    // Waiting for the sheet to stop being busy sees to that.
    callbacks.onResolve = [&](ConflictMergeStrategy) -> QCoro::Task<int> {
        ++calls;
        // Each co_await on the timer returns to the event loop for 5 ms, which keeps the resolve
        // pending without blocking the test until release is set.
        while (!release) {
            QTimer t;
            t.start(5);
            co_await t;
        }
        throw std::runtime_error("database is locked");
    };
    int defers = 0;
    callbacks.onDefer = [&]() -> QCoro::Task<void> {
        ++defers;
        co_return;
    };
    ConflictResolutionSheet* sheet = show({ record(1), record(2) }, callbacks);
    // The sheet may be deleted once it closes, and this pointer then turns null, unlike the raw
    // one.
    QPointer<ConflictResolutionSheet> guard(sheet);
    sheet->choiceCard(ConflictResolutionSheet::Action::remote)->clicked();
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_EQ(sheet->progressText(), QStringLiteral("正在应用 2 条…"));
    EXPECT_FALSE(sheet->choiceCard(ConflictResolutionSheet::Action::local)->isEnabled());
    EXPECT_FALSE(sheet->closeButton()->isEnabled());
    // Calling decide() directly passes by the disabled cards, so this proves that the sheet itself
    // refuses a second choice while busy. The counters stay at one resolve and no defer.
    sheet->decide(ConflictResolutionSheet::Action::local);
    sheet->decide(ConflictResolutionSheet::Action::defer);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(defers, 0);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !sheet->isBusy(); }));
    ASSERT_TRUE(guard);
    // The message of the thrown exception is shown after the prefix, and the cards work again.
    EXPECT_EQ(sheet->errorText(), QStringLiteral("应用失败：database is locked"));
    EXPECT_TRUE(sheet->choiceCard(ConflictResolutionSheet::Action::local)->isEnabled());
    EXPECT_TRUE(sheet->visibleText().contains(QStringLiteral("应用失败：database is locked")));
    sheet->laterButton()->click();
    // guard is tested first, so a deleted sheet is not dereferenced. Closing may either delete or
    // hide it.
    ASSERT_TRUE(waitUntil([&] { return guard.isNull() || !sheet->isVisible(); }));
    EXPECT_EQ(defers, 1);
}

} // namespace
