/*
 * Switches a CrossFadeStack between a one-line label and a view at least 120 px high, and checks
 * visibility, opacity and the room the stack takes. With animations off, a switch has to be
 * complete when setCurrent() returns. With them on, the test sets the animation's time by hand, so
 * the points inside a fade do not depend on real time.
 */
#include "ui/animations.h"
#include "ui/cross_fade_stack.h"
#include "ui/kit_fixture.h"
#include "ui/label.h"

#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

class CrossFadeStackTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        auto* column = new QVBoxLayout(page);
        column->setSpacing(12);
        above = new ui::Label(QStringLiteral("上"));
        column->addWidget(above);
        stack = new ui::CrossFadeStack();
        short_ = new ui::Label(QStringLiteral("一行"));
        tall = new QWidget();
        tall->setMinimumHeight(120);
        stack->addView(short_);
        stack->addView(tall);
        column->addWidget(stack);
        column->addStretch(1);
        page->show();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        // The animation switch is shared by the whole program, so it is turned off here, where a
        // test that stopped halfway through a fade also passes.
        ui::Animations::setEnabled(false);
        KitTest::TearDown();
    }

    ui::Label* above = nullptr;
    ui::CrossFadeStack* stack = nullptr;
    ui::Label* short_ = nullptr;
    QWidget* tall = nullptr;
};

TEST_F(CrossFadeStackTest, WithoutMotionEverySwitchIsFinalAtOnce)
{
    EXPECT_EQ(stack->current(), -1);
    EXPECT_FALSE(stack->isVisible()); // no view, no room
    stack->setCurrent(1);
    EXPECT_FALSE(stack->isFading());
    EXPECT_TRUE(stack->isVisible());
    EXPECT_TRUE(tall->isVisible());
    EXPECT_FALSE(short_->isVisible());
    // Geometry follows from the layout, which runs when events are processed; the visibility
    // checks above need no such step.
    QCoreApplication::processEvents();
    EXPECT_GE(stack->height(), 120);
    EXPECT_EQ(tall->geometry(), stack->rect());
    stack->setCurrent(0);
    EXPECT_TRUE(short_->isVisible());
    EXPECT_FALSE(tall->isVisible());
    stack->setCurrent(7); // unknown: no view
    EXPECT_EQ(stack->current(), -1);
    EXPECT_FALSE(stack->isVisible());
}

TEST_F(CrossFadeStackTest, AFadeHoldsTheOldRoomUntilItEnds)
{
    stack->setCurrent(1);
    QCoreApplication::processEvents();
    ui::Animations::setEnabled(true);
    EXPECT_EQ(stack->duration(), ui::CrossFadeStack::kDefaultMs);
    // With a fade this long, the real time the test takes hardly moves it. The times set below
    // then give round values: 25000 of 100000 is 0.25 in and 0.75 out.
    stack->setDuration(100000);

    stack->setCurrent(0);
    EXPECT_TRUE(stack->isFading());
    EXPECT_EQ(stack->incomingOpacity(), 0.0);
    EXPECT_EQ(stack->outgoingOpacity(), 1.0);
    EXPECT_TRUE(short_->isVisible());
    EXPECT_FALSE(tall->isVisible()); // only its picture is left
    EXPECT_GE(stack->sizeHint().height(), 120);
    stack->animation()->setCurrentTime(25000);
    EXPECT_NEAR(stack->incomingOpacity(), 0.25, 0.01);
    EXPECT_NEAR(stack->outgoingOpacity(), 0.75, 0.01);
    stack->animation()->setCurrentTime(100000);
    EXPECT_FALSE(stack->isFading());
    EXPECT_EQ(stack->incomingOpacity(), 1.0);
    // A graphics effect left on the view after the fade would keep it painting through an
    // offscreen picture.
    EXPECT_EQ(short_->graphicsEffect(), nullptr);
    EXPECT_LT(stack->sizeHint().height(), 120);
    QCoreApplication::processEvents();

    // Fading to nothing keeps the room during the fade, then gives it up.
    stack->setCurrent(-1);
    EXPECT_TRUE(stack->isFading());
    EXPECT_TRUE(stack->isVisible());
    stack->animation()->setCurrentTime(100000);
    EXPECT_FALSE(stack->isVisible());

    // From nothing the new view fades in.
    stack->setCurrent(1);
    EXPECT_TRUE(stack->isFading());
    EXPECT_TRUE(tall->isVisible());
    stack->animation()->setCurrentTime(100000);
    EXPECT_FALSE(stack->isFading());
}

} // namespace
