/*
 * Checks the labels of conversation times, then the conversation list with its rows, selection,
 * batch bar and row menu. The list reports through callbacks, and the fixture records each call in
 * a member, so a test acts on the list and then compares these records with the selection and the
 * visible controls. Rows are addressed by position while selections and callbacks carry ids, which
 * matters once rows are removed. Menus and questions are modal layers whose results arrive through
 * the event loop, so events are pumped before their effects are checked.
 */
#include "base/clock.h"
#include "shell/conversation_list/conversation_batch_bar.h"
#include "shell/conversation_list/conversation_list_content.h"
#include "shell/conversation_list/conversation_list_view.h"
#include "shell/conversation_list/conversation_time.h"
#include "support/qt_helpers.h"
#include "support/real_double_click.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/kit_fixture.h"
#include "ui/label.h"
#include "ui/popup_menu.h"

#include <QAbstractButton>
#include <QScrollBar>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// 2026-03-07 10:30 in Shanghai (the suites' time zone).
const qint64 kNow
    = QDateTime(QDate(2026, 3, 7), QTime(10, 30), QTimeZone("Asia/Shanghai")).toMSecsSinceEpoch();

// Builds the time in a named zone, so the cases don't depend on the zone set on the machine.
QDateTime local(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), QTimeZone("Asia/Shanghai"));
}

TEST(ConversationTime, LabelsFollowTheLocalCalendarDate)
{
    Clock::setInstance(std::make_shared<ManualClock>(kNow));
    struct Case {
        QDateTime at;
        QString expected;
    };
    // The calendar date decides, not the hours elapsed. At 10:30 on 7 March, 23:59 the evening
    // before is under eleven hours ago and already reads "昨天". The year isn't shown, so the same
    // day in 2024 gives "3/7" and not a time. The last case is 16:30 UTC, which plus eight hours
    // is 00:30 on the 7th.
    const Case cases[] = {
        { local(2026, 3, 7, 9, 5), "09:05" },
        { local(2026, 3, 7, 0, 0), "00:00" },
        { local(2026, 3, 6, 23, 59), "昨天" },
        { local(2026, 3, 6, 0, 1), "昨天" },
        { local(2026, 3, 5, 23, 59), "3/5" },
        { local(2025, 12, 31, 12, 0), "12/31" },
        { local(2024, 3, 7, 10, 0), "3/7" },
        // Stored times are UTC; the label reads them in local time.
        { QDateTime(QDate(2026, 3, 6), QTime(16, 30), Qt::UTC), "00:30" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatConversationTime(c.at), c.expected) << c.at.toString(Qt::ISODate).toStdString();
}

// Owns the records that the callbacks write to. The callbacks capture the fixture, so the list
// must not outlive it.
class ConversationListTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        Clock::setInstance(std::make_shared<ManualClock>(kNow));
        // Every callback records its arguments and does nothing else. The rows therefore stay as
        // they are after a batch delete, and only the list's own behaviour changes the selection.
        ConversationListContent::Callbacks callbacks;
        callbacks.onSelect = [this](const ConversationItem& item) { selected << item.id; };
        callbacks.onAction
            = [this](const ConversationItem& item, const QString& key) { actions << item.id + ":" + key; };
        callbacks.onBatchDelete = [this](QStringList ids) -> QCoro::Task<void> {
            deleted << ids;
            co_return;
        };
        callbacks.onBatchExport = [this](QStringList ids) -> QCoro::Task<void> {
            exported << ids;
            co_return;
        };
        callbacks.onMultiSelectChanged = [this](bool multi) { modes << multi; };
        list = new ConversationListContent(std::move(callbacks), page);
        list->setGeometry(0, 0, 280, 640);
        list->show();
    }

    void TearDown() override
    {
        // A failed check can leave a menu or question open. Each is rejected from the top down,
        // and the deferred deletions run before the base tears down the widgets.
        while (ui::ModalLayer* top = ui::ModalLayer::top())
            top->finish(ui::ModalLayer::Rejected);
        flushDeletes();
        KitTest::TearDown();
    }

    // Makes rows c0, c1 and so on, each an hour older than the one before. Only c0 is pinned,
    // which the menu test relies on.
    static QList<ConversationItem> rows(int count)
    {
        QList<ConversationItem> items;
        for (int i = 0; i < count; ++i)
            items.append({ QStringLiteral("c%1").arg(i), QStringLiteral("会话 %1").arg(i),
                QDateTime::fromMSecsSinceEpoch(kNow - i * 3600'000LL), i == 0 });
        return items;
    }

    QString countText() const { return list->batchBar()->countText(); }

    ConversationListContent* list = nullptr;
    QStringList selected;
    QStringList actions;
    QList<QStringList> deleted;
    QList<QStringList> exported;
    QList<bool> modes;
};

TEST_F(ConversationListTest, AnEmptyListShowsOnlyTheHint)
{
    list->setItems({});
    EXPECT_TRUE(list->emptyLabel()->isVisible());
    EXPECT_EQ(list->emptyLabel()->text(), "暂无会话，点击 + 新建");
    EXPECT_FALSE(list->batchBar()->isVisible());
    // The same list goes from empty to filled, so the hint must be taken away again and not just
    // left out at the start.
    list->setItems(rows(3));
    EXPECT_FALSE(list->emptyLabel()->isVisible());
    EXPECT_TRUE(list->view()->isVisible());
}

TEST_F(ConversationListTest, ATapOpensARowOutsideMultiSelectAndTogglesItInside)
{
    list->setItems(rows(5));
    list->tapRow(2);
    EXPECT_EQ(selected, QStringList { "c2" });
    list->toggleRow(1); // a long press starts multi-select
    EXPECT_TRUE(list->isMultiSelect());
    EXPECT_TRUE(list->batchBar()->isVisible());
    EXPECT_EQ(countText(), "已选 1 项");
    // The selection goes from c1 to c1, c3 and then to c3 alone. None of these taps may open a
    // row, so "selected" keeps its single entry from before.
    list->tapRow(3);
    list->tapRow(1);
    EXPECT_EQ(list->selection(), QStringList { "c3" });
    EXPECT_EQ(selected, QStringList { "c2" });
    // Unticking the last row ends the mode without a cancel. It's the fourth change of the
    // selection and the only one reported as false.
    list->tapRow(3);
    EXPECT_FALSE(list->isMultiSelect());
    EXPECT_FALSE(list->batchBar()->isVisible());
    // The shell hears of every change, also those that keep the mode.
    EXPECT_EQ(modes, QList<bool>({ true, true, true, false }));
}

TEST_F(ConversationListTest, ARangeStripTicksFromTheFirstTickedRowAndRemovesNothing)
{
    struct Case {
        const char* name;
        QList<int> ticked;
        int strip;
        QStringList expected;
    };
    // Expected ids are in the order they were ticked: earlier ticks first, then the new rows from
    // top to bottom. With 1, 3 and 6 ticked and the strip at 4, the range runs from 1 to 4; it
    // adds c2 and c4, leaves c3 where it was and keeps c6 although it lies outside.
    const Case cases[] = {
        { "below the anchor", { 2 }, 5, { "c2", "c3", "c4", "c5" } },
        { "above the anchor", { 4 }, 1, { "c4", "c1", "c2", "c3" } },
        { "unticked rows in between", { 1, 3, 6 }, 4, { "c1", "c3", "c6", "c2", "c4" } },
        { "on the anchor itself", { 3 }, 3, { "c3" } },
        { "nothing ticked", {}, 2, { "c2" } },
    };
    for (const Case& c : cases) {
        list->setItems(rows(8));
        // The list is shared by the cases, and setting the same rows again would keep their ticks;
        // without clearing, one case would supply the next one's anchor.
        list->clearSelection();
        for (int row : c.ticked)
            list->toggleRow(row);
        list->selectRangeTo(c.strip);
        EXPECT_EQ(list->selection(), c.expected) << c.name;
    }
}

TEST_F(ConversationListTest, RowsThatDisappearLeaveTheSelection)
{
    list->setItems(rows(6));
    list->toggleRow(1);
    list->toggleRow(4);
    // Drops the two reports from the ticks above, so what follows comes from setItems alone.
    modes.clear();
    QList<ConversationItem> shorter = rows(6);
    shorter.removeAt(4);
    list->setItems(shorter);
    EXPECT_EQ(list->selection(), QStringList { "c1" });
    EXPECT_EQ(countText(), "已选 1 项");
    // One report although the mode stays on: the count changed from two to one, and the listener
    // must hear of that too.
    EXPECT_EQ(modes, QList<bool> { true });
    // Every ticked row gone: multi-select ends, and a strip then ticks only its own row.
    list->setItems(rows(6).mid(2));
    EXPECT_FALSE(list->isMultiSelect());
    EXPECT_EQ(modes.last(), false);
    // Two rows were cut from the front, so position 1 is now c3. The old anchor c1 is gone and
    // must not stretch the range.
    list->selectRangeTo(1);
    EXPECT_EQ(list->selection(), QStringList { "c3" });
}

TEST_F(ConversationListTest, SelectAllAndCancelGoThroughTheBar)
{
    list->setItems(rows(4));
    list->toggleRow(2);
    list->batchBar()->selectAllButton()->click();
    // c2 was ticked first and keeps its place; select-all appends the missing rows in list order.
    EXPECT_EQ(list->selection(), QStringList({ "c2", "c0", "c1", "c3" }));
    EXPECT_EQ(countText(), "已选 4 项");
    list->batchBar()->exportButton()->click();
    EXPECT_EQ(exported, QList<QStringList> { QStringList({ "c2", "c0", "c1", "c3" }) });
    EXPECT_EQ(list->selection().size(), 4); // an export keeps the selection
    list->batchBar()->cancelButton()->click();
    EXPECT_TRUE(list->selection().isEmpty());
    EXPECT_FALSE(list->batchBar()->isVisible());
}

TEST_F(ConversationListTest, ABatchDeleteAsksFirstAndClearsTheSelectionOnlyWhenConfirmed)
{
    list->setItems(rows(5));
    list->toggleRow(0);
    list->toggleRow(3);
    list->toggleRow(4);
    // Declines first and confirms second on the same selection, which shows that a declined
    // question leaves all three rows ready for another attempt.
    for (bool confirm : { false, true }) {
        // Busy until the declined question's action has ended.
        ASSERT_TRUE(waitUntil([&] { return list->batchBar()->deleteButton()->isEnabled(); }));
        list->batchBar()->deleteButton()->click();
        auto* dialog = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->title(), "删除 3 个会话？");
        EXPECT_EQ(dialog->confirmButton()->text(), "删除");
        EXPECT_EQ(dialog->confirmButton()->kind(), ui::Button::Kind::danger);
        if (confirm)
            dialog->confirmButton()->click();
        else
            dialog->cancelButton()->click();
        // The answer is handled by a coroutine, so events must run before its effects can be
        // checked; the flush then removes the finished dialog.
        pumpEvents(std::chrono::milliseconds(10));
        flushDeletes();
        if (!confirm) {
            EXPECT_TRUE(deleted.isEmpty());
            EXPECT_EQ(list->selection().size(), 3);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !deleted.isEmpty(); }));
    EXPECT_EQ(deleted.first(), QStringList({ "c0", "c3", "c4" }));
    // Awaited separately because the selection is cleared only after the delete callback has been
    // called.
    EXPECT_TRUE(waitUntil([&] { return list->selection().isEmpty(); }));
}

// "删除所选" pressed twice within the double-click interval asks once, and is busy (the other
// batch action waiting) until its question is answered and the deletion has ended; "删除" pressed
// twice deletes once.
TEST_F(ConversationListTest, ABatchDeletePressedTwiceAsksOnceAndDeletesOnce)
{
    list->setItems(rows(5));
    list->toggleRow(1);
    list->toggleRow(2);
    pumpEvents(std::chrono::milliseconds(20));
    ui::Button* remove = list->batchBar()->deleteButton();
    bool busyAfterFirst = false;
    // The state is sampled from inside the double click. Checking only afterwards couldn't tell
    // whether the first press or the second made the button busy.
    realDoubleClick(remove, {}, [&] { busyAfterFirst = !remove->isEnabled(); });
    auto* dialog = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
    ASSERT_NE(dialog, nullptr);
    // Counts unfinished questions only: a closed dialog can still be found as a child until its
    // deferred deletion has run.
    int open = 0;
    for (ui::ConfirmDialog* question : page->window()->findChildren<ui::ConfirmDialog*>())
        open += question->isFinished() ? 0 : 1;
    EXPECT_EQ(open, 1);
    EXPECT_TRUE(busyAfterFirst) << "busy from the first press";
    EXPECT_FALSE(remove->isEnabled()) << "busy while its question is open";
    EXPECT_FALSE(list->batchBar()->exportButton()->isEnabled());
    realDoubleClick(dialog->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return !deleted.isEmpty() && list->selection().isEmpty(); }));
    // Leaves time for a second deletion or a second question to appear before checking that
    // there's neither.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(deleted, QList<QStringList>({ QStringList({ "c1", "c2" }) }));
    EXPECT_EQ(ui::ModalLayer::top(), nullptr);
}

TEST_F(ConversationListTest, TheRowMenuOffersItsFourEntriesAndHandsTheKeyBack)
{
    list->setItems(rows(3));
    for (int row : { 0, 1 }) {
        list->openRowMenu(row, list->mapToGlobal(QPoint(200, 40)));
        auto* menu = qobject_cast<ui::PopupMenu*>(ui::ModalLayer::top());
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAbstractButton* entry : menu->entries())
            texts << entry->text();
        EXPECT_EQ(texts, QStringList({ row == 0 ? "取消置顶" : "置顶", "备注", "导出对话", "删除" }));
        // Row 0 takes its first entry and row 1 its last. Unpinning hands back "pin" as well, so
        // the key means a toggle and the receiver has to look at the item's state.
        menu->entries().at(row == 0 ? 0 : 3)->click();
        pumpEvents(std::chrono::milliseconds(10));
        flushDeletes();
    }
    EXPECT_TRUE(waitUntil([&] { return actions.size() == 2; }));
    EXPECT_EQ(actions, QStringList({ "c0:pin", "c1:delete" }));
    // No menu in multi-select mode.
    list->toggleRow(2);
    list->openRowMenu(0, list->mapToGlobal(QPoint(200, 40)));
    EXPECT_EQ(ui::ModalLayer::top(), nullptr);
    // A null rectangle means there's no button area left for a click to hit while rows are being
    // ticked.
    EXPECT_TRUE(list->view()->menuButtonRect(0).isNull());
}

TEST_F(ConversationListTest, PointerGesturesReachTheRightPartOfARow)
{
    list->setItems(rows(6));
    QWidget* viewport = list->view()->viewport();
    const QRect first = list->view()->visualRect(list->view()->model()->index(0, 0));
    // Left of the centre, on the body of the row, so the click opens the row and not its menu.
    mouse(viewport, QEvent::MouseButtonPress, first.center() - QPoint(60, 0));
    mouse(viewport, QEvent::MouseButtonRelease, first.center() - QPoint(60, 0));
    EXPECT_EQ(selected, QStringList { "c0" });

    const QRect menuButton = list->view()->menuButtonRect(1);
    ASSERT_FALSE(menuButton.isNull());
    mouse(viewport, QEvent::MouseButtonPress, menuButton.center());
    mouse(viewport, QEvent::MouseButtonRelease, menuButton.center());
    ASSERT_NE(qobject_cast<ui::PopupMenu*>(ui::ModalLayer::top()), nullptr);
    // The menu has to be gone before the next gestures, which are meant for the list.
    ui::ModalLayer::top()->finish(ui::ModalLayer::Rejected);
    flushDeletes();

    // A right press ticks the row it lands on, whatever part.
    const QRect third = list->view()->visualRect(list->view()->model()->index(2, 0));
    mouse(viewport, QEvent::MouseButtonPress, third.center(), Qt::RightButton);
    mouse(viewport, QEvent::MouseButtonRelease, third.center(), Qt::RightButton);
    EXPECT_EQ(list->selection(), QStringList { "c2" });
    // The strip under row 4 extends the selection down to it.
    const QRect strip = list->view()->stripRect(4);
    // Strips have a height once multi-select is on; the assertion also makes sure that the centre
    // used next is a real point inside the strip.
    ASSERT_EQ(strip.height(), 14);
    mouse(viewport, QEvent::MouseButtonPress, strip.center());
    mouse(viewport, QEvent::MouseButtonRelease, strip.center());
    // The anchor is c2, ticked by the right press, so the strip under row 4 adds c3 and c4.
    // Neither gesture opened a row.
    EXPECT_EQ(list->selection(), QStringList({ "c2", "c3", "c4" }));
    EXPECT_EQ(selected, QStringList { "c0" });
    grabToPng(root.get(), "conversation_list_multi_select");
}

TEST_F(ConversationListTest, EnteringMultiSelectKeepsTheScrollPosition)
{
    list->setItems(rows(200));
    // Ten pixels into row 50: with rows 48 pixels high, 50 × 48 = 2400. The odd offset would
    // reveal a position that was merely snapped to a row's edge.
    list->scrollBar()->setValue(2400 + 10);
    const auto topRow = [&] { return list->view()->indexAt(QPoint(100, 1)).row(); };
    const int row = topRow();
    EXPECT_EQ(row, 50);
    // Ticks a visible row below the top one. The strips change the height of the content, so the
    // row at the top is compared here and not the scroll value.
    list->toggleRow(row + 2);
    EXPECT_EQ(topRow(), row);
    EXPECT_EQ(list->view()->stripRect(row + 2).height(), 14);
    list->clearSelection();
    EXPECT_EQ(topRow(), row);
    // Without strips the old geometry is back, and so must be the exact value, including the ten
    // pixels.
    EXPECT_EQ(list->scrollBar()->value(), 2410);
}

TEST_F(ConversationListTest, TheKeyboardOpensTicksAndLeavesMultiSelect)
{
    list->setItems(rows(5));
    ConversationListView* view = list->view();
    view->setFocus(Qt::TabFocusReason);
    // Sets the current row without opening it; the keys below act on the current row, not on a
    // position under the pointer.
    view->setCurrentIndex(view->model()->index(2, 0));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(selected, QStringList { "c2" });
    // The Menu key stands in for the right press: it ticks the current row and opens no menu.
    QTest::keyClick(view, Qt::Key_Menu);
    EXPECT_EQ(list->selection(), QStringList { "c2" });
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(list->selection(), QStringList({ "c2", "c3" }));
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(list->isMultiSelect());
    // Still the one entry from Return: moving, ticking and leaving the mode opened nothing.
    EXPECT_EQ(selected, QStringList { "c2" });
}

} // namespace
