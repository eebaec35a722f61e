/*
 * Checks that the second half of a double click does not trigger a control that has just appeared
 * under the pointer, and that quick clicks elsewhere are not held back. place() sets up two
 * controls of one kind, and the click handler of the first hides it and shows the second. The
 * tests then send a double click on one spot, or two timed clicks on distant spots, and compare
 * the counters in Swap. Both tests run over the table of kinds, which supplies the way to build a
 * control and to listen to it.
 */
#include "kit_fixture.h"

#include "support/qt_helpers.h"
#include "support/real_double_click.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/chip.h"
#include "ui/icon_button.h"
#include "ui/list_row.h"

#include <QTest>
#include <QWindow>

#include <functional>

namespace double_click_guard_test {

namespace {

using DoubleClickGuardTest = KitTest;

// A control that gives way, when pressed, to another exactly where it stood: the second is
// what ends or undoes the first ("取消" after "确认配对", "停止生成" after "发送").
struct Swap {
    QWidget* first = nullptr;
    QWidget* second = nullptr;
    int firstClicks = 0;
    int secondClicks = 0;
};

// A kit control, and how to hear its clicks.
struct Kind {
    const char* name;
    std::function<QWidget*(const QString& text)> make;
    std::function<void(QWidget*, std::function<void()>)> onClick;
};

// The handlers keep a reference to `swap`, so it has to outlive both widgets; the tests delete
// them at the end of each round.
void place(Swap& swap, QWidget* page, const Kind& kind, QPoint secondAt)
{
    swap.first = kind.make(QStringLiteral("确认"));
    swap.second = kind.make(QStringLiteral("取消"));
    for (QWidget* b : { swap.first, swap.second }) {
        b->setParent(page);
        b->setFixedSize(160, 36);
    }
    swap.first->move(200, 200);
    swap.second->move(secondAt);
    swap.second->hide();
    // The exchange happens inside the first control's click handler, so the second is already in
    // place when the rest of a double click arrives.
    kind.onClick(swap.first, [&swap] {
        ++swap.firstClicks;
        swap.first->hide();
        swap.second->show();
    });
    kind.onClick(swap.second, [&swap] { ++swap.secondClicks; });
    swap.first->show();
    pumpEvents(std::chrono::milliseconds(20));
}

// The cast is unchecked: W has to be a base or the exact type of what the entry's `make` returns.
// The buttons and the chip share QAbstractButton, while the card and the row have a `clicked`
// signal of their own.
template <class W> std::function<void(QWidget*, std::function<void()>)> clicks()
{
    return [](QWidget* w, std::function<void()> action) {
        QObject::connect(static_cast<W*>(w), &W::clicked, action);
    };
}

const Kind kKinds[] = {
    { "button", [](const QString& text) { return new ui::Button(text, ui::Button::Kind::filled); },
        clicks<QAbstractButton>() },
    { "icon button", [](const QString& text) { return new ui::IconButton(ui::Icon::close, text); },
        clicks<QAbstractButton>() },
    { "chip", [](const QString& text) { return new ui::Chip(text, ui::Chip::Kind::action); },
        clicks<QAbstractButton>() },
    { "clickable card",
        [](const QString& text) {
            auto* card = new ui::Card;
            card->setClickable(true);
            card->setAccessibleName(text);
            return card;
        },
        clicks<ui::Card>() },
    { "clickable row",
        [](const QString& text) {
            auto* row = new ui::ListRow(ui::Icon::close, text);
            row->setClickable(true);
            return row;
        },
        clicks<ui::ListRow>() },
};

} // namespace

TEST_F(DoubleClickGuardTest, ADoubleClickDoesWhatOneClickDoesAndTheNewControlStillTakesAClick)
{
    page->show();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Swap swap;
        place(swap, page, kind, QPoint(200, 200));
        realDoubleClick(swap.first);
        EXPECT_EQ(swap.firstClicks, 1);
        EXPECT_EQ(swap.secondClicks, 0);
        ASSERT_TRUE(swap.second->isVisible());
        // A click of its own, later, is taken.
        realClick(swap.second);
        EXPECT_EQ(swap.secondClicks, 1);
        // Both are children of the page, so without the deletes they would stay at the same spot
        // into the next kind's round.
        delete swap.first;
        delete swap.second;
    }
}

// A press far from the first is no double click: a quick click on a control that appeared
// elsewhere is taken at once, as is one with QTest's own clicks.
TEST_F(DoubleClickGuardTest, AQuickClickElsewhereIsNoDoubleClick)
{
    page->show();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Swap swap;
        // 500 px to the right of the first control and 200 px below it, so position alone sets the
        // two clicks apart.
        place(swap, page, kind, QPoint(700, 400));
        QWidget* top = root.get();
        QWindow* window = top->windowHandle();
        auto at = [&](QWidget* w) { return QPointF(w->mapTo(top, w->rect().center())); };
        auto globalAt = [&](QWidget* w) { return QPointF(w->mapToGlobal(w->rect().center())); };
        // Starting 1000 ms after the last time QTest used keeps the first press from pairing with
        // a click of the previous round.
        const int start = QTest::lastMouseTimestamp + 1000;
        const QPointF firstLocal = at(swap.first);
        const QPointF firstGlobal = globalAt(swap.first);
        qt_handleMouseEvent(window, firstLocal, firstGlobal, Qt::LeftButton, Qt::LeftButton,
            QEvent::MouseButtonPress, Qt::NoModifier, start);
        qt_handleMouseEvent(window, firstLocal, firstGlobal, Qt::NoButton, Qt::LeftButton,
            QEvent::MouseButtonRelease, Qt::NoModifier, start + 40);
        pumpEvents(std::chrono::milliseconds(20));
        ASSERT_TRUE(swap.second->isVisible());
        // This press comes 150 ms after the first one, fast enough for a double click if it were
        // on the same spot. It has to count as a plain click because it is far away.
        qt_handleMouseEvent(window, at(swap.second), globalAt(swap.second), Qt::LeftButton, Qt::LeftButton,
            QEvent::MouseButtonPress, Qt::NoModifier, start + 150);
        qt_handleMouseEvent(window, at(swap.second), globalAt(swap.second), Qt::NoButton, Qt::LeftButton,
            QEvent::MouseButtonRelease, Qt::NoModifier, start + 190);
        // QTest stamps its own clicks from this counter. Moving it past the hand-made events, the
        // last of which is at start + 190, keeps time from running backwards for the clicks below.
        QTest::lastMouseTimestamp = start + 1000;
        pumpEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(swap.firstClicks, 1);
        EXPECT_EQ(swap.secondClicks, 1);

        // QTest's clicks come one double-click interval apart: never refused.
        swap.second->hide();
        swap.first->show();
        // Now both controls share one spot, as in the first test, so distance no longer helps and
        // the time between the clicks has to.
        swap.first->move(swap.second->pos());
        QTest::mouseClick(swap.first, Qt::LeftButton, {}, QPoint(20, 18));
        QTest::mouseClick(swap.second, Qt::LeftButton, {}, QPoint(20, 18));
        EXPECT_EQ(swap.firstClicks, 2);
        EXPECT_EQ(swap.secondClicks, 2);
        delete swap.first;
        delete swap.second;
    }
}

} // namespace double_click_guard_test
