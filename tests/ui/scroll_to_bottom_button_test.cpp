/*
 * Tests the overlay buttons that jump to the top or the bottom of a scrolled list. The fixture
 * puts a hand-driven clock in place of the real one and moves a plain scrollbar; the jump view
 * listens to that bar and judges speed and idleness by the clock. A test therefore sets both the
 * distance and the time of a scroll event. Timers still run in real time, so the tests either call
 * checkIdle() themselves or wait for the timer.
 */
#include "base/clock.h"
#include "ui/kit_fixture.h"
#include "ui/scroll_to_bottom_button.h"

#include "support/qt_helpers.h"
#include "ui/animations.h"

#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

using ui::ScrollJumpDirection;
using ui::ScrollToBottomButton;

class ScrollJumpTest : public KitTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the scrollbar below needs the page as its parent.
        KitTest::SetUp();
        clock = std::make_shared<ManualClock>(1'000'000);
        // Installed before a jump view is made, so that the view's event times come from the
        // manual clock.
        Clock::setInstance(clock);
        bar = new QScrollBar(Qt::Vertical, page);
        bar->setRange(0, 5000);
        bar->setValue(2000);
    }

    ScrollToBottomButton* make(ScrollJumpDirection direction, QScrollBar* controller = nullptr)
    {
        // The view appears within 120 px of neither end, and its buttons keep 16 px from the lower
        // edge; the tests below compute with both numbers.
        auto* jump = new ScrollToBottomButton(controller ? controller : bar, direction, 120, 16, page);
        jump->setGeometry(0, 0, 280, 600);
        jump->show();
        return jump;
    }

    // One scroll event: the position moves by `delta`, then `ms` pass.
    void scroll(int delta, qint64 ms = 16)
    {
        // The bar reports the change at once, so the event is handled at the current time.
        // Advancing the clock afterwards sets the gap to the next event.
        bar->setValue(bar->value() + delta);
        clock->advanceMs(ms);
    }

    std::shared_ptr<ManualClock> clock;
    QScrollBar* bar = nullptr;
};

TEST_F(ScrollJumpTest, EachButtonShowsOnlyWhileScrollingFastTowardsAFarEnd)
{
    // An end counts as far from 120 px on. Moving down from 4850 by 40 leaves 110 px and shows
    // nothing, as does moving up from 150 to 110. In the middle, 2 px per event is too slow and 3
    // px is enough.
    struct Case {
        const char* name;
        int start;
        int delta;
        bool top;
        bool bottom;
    };
    const Case cases[] = {
        { "down in the middle", 2000, 40, false, true },
        { "up in the middle", 2000, -40, true, false },
        { "down near the end", 4850, 40, false, false },
        { "up near the start", 150, -40, false, false },
        { "a slow move down", 2000, 2, false, false },
        { "a slow move up", 2000, -2, false, false },
        { "3 px down", 2000, 3, false, true },
    };
    for (const Case& c : cases) {
        auto* jump = make(ScrollJumpDirection::both);
        bar->setValue(c.start);
        // Placing the bar at its start is itself a scroll event for the attached view. Detaching
        // and attaching again drops that event, so only the measured one counts.
        jump->setController(nullptr);
        jump->setController(bar);
        scroll(c.delta);
        EXPECT_EQ(jump->showsTop(), c.top) << c.name;
        EXPECT_EQ(jump->showsBottom(), c.bottom) << c.name;
        // A view left alive would go on listening to the same bar in the next case.
        delete jump;
    }
}

TEST_F(ScrollJumpTest, ReversingSwapsTheButtonAndASlowMoveHidesBoth)
{
    auto* jump = make(ScrollJumpDirection::both);
    scroll(50);
    EXPECT_TRUE(jump->showsBottom());
    scroll(-50);
    EXPECT_TRUE(jump->showsTop());
    EXPECT_FALSE(jump->showsBottom());
    // A move of 1 px is below the speed limit, and it hides the button at once without waiting for
    // the idle time.
    scroll(-1);
    EXPECT_FALSE(jump->showsTop());
    EXPECT_FALSE(jump->showsBottom());
}

TEST_F(ScrollJumpTest, AShortListNeverShowsTheBottomButton)
{
    // The whole range is 100 px, so no position can be 120 px away from either end.
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* jump = make(ScrollJumpDirection::both);
    scroll(30);
    scroll(30);
    EXPECT_FALSE(jump->showsBottom());
    scroll(-40);
    EXPECT_FALSE(jump->showsTop()); // offset 20: still within 120 px of the top
}

TEST_F(ScrollJumpTest, ButtonsFadeOutAfterFourHundredMillisecondsOfIdleness)
{
    auto* jump = make(ScrollJumpDirection::both);
    // The clock stays at the time of the event, so the 399 and 400 ms below are exact idle times.
    scroll(40, 0);
    ASSERT_TRUE(jump->showsBottom());
    EXPECT_DOUBLE_EQ(jump->bottomOpacity(), 1.0);
    clock->advanceMs(399);
    jump->checkIdle();
    EXPECT_TRUE(jump->showsBottom());
    clock->advanceMs(1);
    jump->checkIdle();
    EXPECT_FALSE(jump->showsBottom());
    EXPECT_DOUBLE_EQ(jump->bottomOpacity(), 0.0);
}

TEST_F(ScrollJumpTest, AnEarlierTimerFindsTheLaterEventAndLeavesTheButtonShown)
{
    auto* jump = make(ScrollJumpDirection::both);
    // The events fall at 0 and 300 ms and the clock then stands at 450. The idle time has to be
    // measured from the later one.
    scroll(40, 300);
    scroll(40, 150); // the first event's check comes 450 ms after it: 150 ms after the second
    jump->checkIdle();
    EXPECT_TRUE(jump->showsBottom());
    // The real timer of the second event hides it once it is idle long enough.
    clock->advanceMs(300);
    // The clock now shows 450 ms since the second event, past the limit of 400. The wait is in
    // real time, for the timer to fire and read that clock.
    EXPECT_TRUE(waitUntil([&] { return !jump->showsBottom(); }, std::chrono::seconds(2)));
}

TEST_F(ScrollJumpTest, AJumpGoesToTheEndIgnoringItsOwnScrollEvents)
{
    auto* jump = make(ScrollJumpDirection::both);
    scroll(40);
    ASSERT_TRUE(jump->showsBottom());
    // True means towards the bottom, false towards the top. With animations off the jump is
    // complete when the call returns.
    jump->jump(true);
    EXPECT_EQ(bar->value(), 5000);
    EXPECT_FALSE(jump->showsBottom());
    EXPECT_FALSE(jump->showsTop());
    EXPECT_FALSE(jump->isJumping());
    // The next event is measured from the offset the jump reached.
    scroll(-3);
    // From 5000 to 4997 is 3 px up. Measured from the offset before the jump, 2040, it would be a
    // large move down.
    EXPECT_TRUE(jump->showsTop());
    jump->jump(false);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ScrollJumpTest, TheTargetIsTheExtentWhenTheJumpStarts)
{
    // With animations on the jump lasts over several events, which gives the test time to change
    // the range in the middle of it.
    ui::Animations::setEnabled(true);
    auto* jump = make(ScrollJumpDirection::both);
    scroll(40);
    jump->jump(true);
    EXPECT_TRUE(jump->isJumping());
    bar->setMaximum(9000); // the content grows meanwhile
    scroll(10); // a scroll event during the animation is ignored
    EXPECT_FALSE(jump->showsBottom());
    EXPECT_TRUE(waitUntil([&] { return !jump->isJumping(); }, std::chrono::seconds(2)));
    // This switch is global, so it is turned off again for the tests that follow.
    ui::Animations::setEnabled(false);
    // The target was fixed at the old maximum, so neither the new range of 9000 nor the extra 10
    // px changes it.
    EXPECT_EQ(bar->value(), 5000);
}

TEST_F(ScrollJumpTest, WithOnlyTheBottomButtonScrollingUpShowsNothing)
{
    auto* jump = make(ScrollJumpDirection::bottom);
    scroll(-60);
    EXPECT_FALSE(jump->showsTop());
    // A direction that is not offered has no rectangle, so it cannot be hit by a click either.
    EXPECT_TRUE(jump->topButtonRect().isNull());
    scroll(60);
    EXPECT_TRUE(jump->showsBottom());
}

TEST_F(ScrollJumpTest, ASwappedControllerStartsWithoutStaleButtons)
{
    auto* jump = make(ScrollJumpDirection::both);
    auto* other = new QScrollBar(Qt::Vertical, page);
    other->setRange(0, 3000);
    other->setValue(1000);
    scroll(40);
    ASSERT_TRUE(jump->showsBottom());
    const QString oldTag = jump->bottomTag();
    jump->setController(other);
    EXPECT_FALSE(jump->showsBottom());
    // The tag changes with the controller, so a button of the old list is not taken for one of the
    // new list.
    EXPECT_NE(jump->bottomTag(), oldTag);
    EXPECT_TRUE(jump->bottomTag().startsWith("scroll_to_bottom_"));
    scroll(40); // the old list no longer counts
    EXPECT_FALSE(jump->showsBottom());
    // A 40 px move on the new bar, still 1960 px from its end, shows that the view now listens
    // there.
    other->setValue(1040);
    EXPECT_TRUE(jump->showsBottom());
}

TEST_F(ScrollJumpTest, ClicksPassThroughUntilAButtonShowsAndThenItJumps)
{
    auto* jump = make(ScrollJumpDirection::both);
    EXPECT_TRUE(jump->testAttribute(Qt::WA_TransparentForMouseEvents));
    scroll(40);
    EXPECT_FALSE(jump->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QRect button = jump->bottomButtonRect();
    // The view is 600 px high; 16 px of margin put the last row at 583, as QRect::bottom() is
    // inclusive.
    EXPECT_EQ(button.bottom(), 600 - 16 - 1);
    // The centre of an even width is rounded down, so a button in the middle of 280 px reports
    // 139.
    EXPECT_EQ(button.center().x(), 140 - 1);
    mouse(jump, QEvent::MouseButtonPress, button.center());
    mouse(jump, QEvent::MouseButtonRelease, button.center());
    EXPECT_EQ(bar->value(), 5000);
    // The jump hid the button, so clicks go to the list underneath again.
    EXPECT_TRUE(jump->testAttribute(Qt::WA_TransparentForMouseEvents));
    grabToPng(jump, "scroll_jump_hidden");
}

TEST_F(ScrollJumpTest, AHiddenViewIgnoresScrollingAndItsTimers)
{
    auto* jump = make(ScrollJumpDirection::both);
    jump->hide();
    // This would show the bottom button on a visible view.
    scroll(40);
    EXPECT_FALSE(jump->showsBottom());
    jump->checkIdle();
    EXPECT_FALSE(jump->showsBottom());
}

} // namespace
