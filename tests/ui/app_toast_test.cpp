/*
 * Shows toasts against a clock that the tests move by hand, and checks when a toast leaves, what
 * replaces it, how it is painted, and where it lies. The fixture installs a ManualClock before a
 * test shows its first toast, so a toast's time passes when a test moves that clock and not while
 * the test runs. The usual step is advance(): it moves the clock, has the toast on screen check
 * its deadline, and runs the deferred deletes, after which AppToast::current() tells the outcome.
 */
#include "base/clock.h"
#include "kit_fixture.h"
#include "support/qt_helpers.h"
#include "theme/active_theme.h"
#include "ui/app_icon.h"
#include "ui/bottom_sheet.h"
#include "ui/confirm_dialog.h"
#include "ui/label.h"

#include <QImage>

namespace {

using namespace std::chrono_literals;

class ToastTest : public KitTest {
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        clock = std::make_shared<ManualClock>(1'700'000'000'000);
        Clock::setInstance(clock);
    }
    // The base class dismisses the last toast and destroys the window first, while the manual
    // clock is still installed. The shared clock instance is reset after that, so the next test
    // does not inherit this one's time.
    void TearDown() override
    {
        KitTest::TearDown();
        Clock::setInstance(nullptr);
    }

    // Moves the clock and lets the toast on screen look at it.
    void advance(qint64 ms)
    {
        clock->advanceMs(ms);
        // Asking the toast directly, instead of waiting for its own timer, lets a test land on one
        // exact millisecond on either side of a deadline.
        if (AppToast* toast = AppToast::current())
            toast->checkDeadline();
        flushDeletes();
    }

    // How many pixels inside `rect` of the toast are close to `target`.
    static int pixelsNear(AppToast* toast, QRect rect, QColor target)
    {
        // The grab is of the toast widget itself, so `rect` is in the toast's own coordinates.
        // They are used as image pixels unchanged, which fits a device pixel ratio of 1.
        const QImage image = toast->grab().toImage();
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The three channel differences are added up and alpha is ignored: a pixel off by
                // 20, 20 and 19 sums to 59 and counts, while one off by 20 in each channel sums to
                // 60 and does not.
                if (std::abs(c.red() - target.red()) + std::abs(c.green() - target.green())
                        + std::abs(c.blue() - target.blue())
                    < 60)
                    ++count;
            }
        }
        return count;
    }

    std::shared_ptr<ManualClock> clock;
};

TEST_F(ToastTest, ANewToastReplacesTheOneOnScreenAndKeepsItsOwnFullTime)
{
    showAppToast(page, QStringLiteral("第一条"));
    AppToast* first = AppToast::current();
    ASSERT_NE(first, nullptr);
    advance(3000);
    showAppToast(page, QStringLiteral("第二条"));
    flushDeletes();
    AppToast* second = AppToast::current(root.get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->message(), "第二条");
    EXPECT_EQ(root->findChildren<AppToast*>().size(), 1);

    // The first toast's time runs out here; the second one stays for its own 5 s.
    advance(2500);
    // The second toast appeared at 3000 ms, so at 5500 it is 2500 ms old. Another 2499 makes it
    // 4999 and still shown; the last millisecond brings it to 5000 and ends it.
    ASSERT_NE(AppToast::current(), nullptr);
    EXPECT_EQ(AppToast::current()->message(), "第二条");
    advance(2499);
    EXPECT_NE(AppToast::current(), nullptr);
    advance(1);
    EXPECT_EQ(AppToast::current(), nullptr);
    EXPECT_TRUE(root->findChildren<AppToast*>().isEmpty());
}

TEST_F(ToastTest, GoesWhenItsDurationHasPassedOnTheClock)
{
    struct Case {
        std::chrono::milliseconds duration;
        qint64 stillShownAt;
    };
    // Both sides of the edge are tested for each duration. The toast has to be gone at the end of
    // a round, or the next round would test replacement as well.
    for (const Case& c : { Case { 5s, 4999 }, Case { 1s, 999 }, Case { 8s, 7999 } }) {
        showAppToast(page, QStringLiteral("已保存"), c.duration);
        advance(c.stillShownAt);
        EXPECT_NE(AppToast::current(), nullptr) << c.duration.count();
        advance(1);
        EXPECT_EQ(AppToast::current(), nullptr) << c.duration.count();
    }
}

TEST_F(ToastTest, ItsOwnTimerNoticesTheClock)
{
    showAppToast(page, QStringLiteral("已复制"), 2s);
    // The clock is moved without advance(), so nothing in the test calls checkDeadline(). The
    // toast has to notice by itself while waitUntil() waits; the 10 s bounds that wait and is no
    // part of the toast's duration.
    clock->advanceMs(2000);
    EXPECT_TRUE(waitUntil([] { return AppToast::current() == nullptr; }, 10s));
}

TEST_F(ToastTest, ClosedByItsButtonItDoesNotCutALaterToastShort)
{
    showAppToast(page, QStringLiteral("第一条"), 5s);
    AppToast* toast = AppToast::current();
    // The press alone has to close the toast; no release is sent.
    mouse(toast, QEvent::MouseButtonPress, QRectF(toast->closeButtonRect()).center());
    flushDeletes();
    EXPECT_EQ(AppToast::current(), nullptr);

    advance(1000);
    showAppToast(page, QStringLiteral("第二条"), 5s);
    advance(4500); // past the first toast's end
    // The clock stands 5500 ms after the first toast appeared, but the second has used 4500 of its
    // 5000. A deadline left over from the closed toast would show here as a missing second one.
    ASSERT_NE(AppToast::current(), nullptr);
    EXPECT_EQ(AppToast::current()->message(), "第二条");
}

TEST_F(ToastTest, DismissingWithNothingOnScreenDoesNothing)
{
    AppToast::dismissCurrent();
    EXPECT_EQ(AppToast::current(), nullptr);
    showAppToast(page, QStringLiteral("在"));
    AppToast::dismissCurrent();
    // The second call comes before the deferred deletes have run, so it may meet a toast that is
    // already on its way out.
    AppToast::dismissCurrent();
    flushDeletes();
    EXPECT_EQ(AppToast::current(), nullptr);
}

TEST_F(ToastTest, ASwipeFarEnoughDismissesAShortOneSpringsBack)
{
    struct Case {
        qreal dx;
        bool gone;
    };
    for (const Case& c :
        { Case { 40, false }, Case { -60, false }, Case { 320, true }, Case { -300, true } }) {
        showAppToast(page, QStringLiteral("可以滑走"));
        AppToast* toast = AppToast::current();
        // The press lands 100 px left of the card's centre, away from the close button on the
        // right, where a press by itself would end the toast.
        const QPointF start = QRectF(toast->cardRect()).center() - QPointF(100, 0);
        drag(toast, start, QPointF(c.dx, 0));
        flushDeletes();
        if (c.gone) {
            EXPECT_EQ(AppToast::current(), nullptr) << c.dx;
        } else {
            ASSERT_EQ(AppToast::current(), toast) << c.dx;
            // No time is given for a motion after the release, so the card has to be back at
            // offset 0 at once.
            EXPECT_EQ(toast->swipeOffset(), 0) << c.dx;
        }
        AppToast::dismissCurrent();
        flushDeletes();
    }
}

TEST_F(ToastTest, AnErrorToastDiffersOnlyInAccentAndIcon)
{
    showAppToast(page, QStringLiteral("保存失败：磁盘已满"), 5s, true);
    AppToast* error = AppToast::current();
    ASSERT_TRUE(error->isError());
    // This patch near the card's left edge holds the icon. It is reused for the second toast,
    // which works because the same message gives the same card, as the last check confirms.
    const QRect iconArea(error->cardRect().left() + 12, error->cardRect().top() + 8, 24, 26);
    const QColor danger = ActiveTheme::palette().danger;
    const QColor primary = ActiveTheme::palette().primary;
    EXPECT_GT(pixelsNear(error, iconArea, danger), 10);
    EXPECT_EQ(pixelsNear(error, iconArea, primary), 0);
    const QRect errorCard = error->cardRect();

    showAppToast(page, QStringLiteral("保存失败：磁盘已满"));
    AppToast* info = AppToast::current();
    EXPECT_FALSE(info->isError());
    EXPECT_GT(pixelsNear(info, iconArea, primary), 10);
    EXPECT_EQ(pixelsNear(info, iconArea, danger), 0);
    EXPECT_EQ(info->cardRect(), errorCard);
}

TEST_F(ToastTest, ALongMessageWrapsInsideTheCardWithTheCloseButtonTopRight)
{
    showAppToast(page, QStringLiteral("短"));
    const int oneLine = AppToast::current()->cardRect().height();
    const QString longText
        = QStringLiteral("同步失败：") + QString(QStringLiteral("服务器没有回应，请稍后再试。")).repeated(12);
    showAppToast(page, longText);
    AppToast* toast = AppToast::current();
    const QRect card = toast->cardRect();
    EXPECT_EQ(card.width(), 560);
    EXPECT_GT(card.height(), oneLine * 2);
    EXPECT_LT(toast->closeButtonRect().top() - card.top(), 16);
    EXPECT_GE(card.right() - toast->closeButtonRect().right(), 4);
    // Centred, 16 px below the top of the window.
    const QRect onRoot = card.translated(toast->pos());
    EXPECT_EQ(onRoot.top(), 16);
    // QRect::center() rounds down: a 560 px card in the 1280 px window spans 360 to 919, so its
    // centre reads 639 against 640.
    EXPECT_NEAR(onRoot.center().x(), root->width() / 2, 1);
}

TEST_F(ToastTest, KeepsClearOfTheEdgesOfANarrowWindow)
{
    root->resize(400, 600);
    showAppToast(page, QStringLiteral("窄窗口"));
    const QRect card = AppToast::current()->cardRect().translated(AppToast::current()->pos());
    EXPECT_EQ(card.left(), 16);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: margins of 16
    // leave pixels 16 to 383.
    EXPECT_EQ(card.right(), 400 - 16 - 1);
}

TEST_F(ToastTest, EveryToastIsACardAtTheTopEvenFromOutsideTheRootView)
{
    // The root view as the program hosts it: a child of the main window. A caller that names
    // the window (or anything beside the root view) still gets the card at the top of the root
    // view, and its sheets and dialogs open on the root's page layer, under the gate.
    QWidget window;
    window.resize(900, 600);
    auto* app = new QWidget(&window);
    app->setGeometry(window.rect());
    AppToast::markOverlayHost(app);
    auto* base = new QWidget(app);
    base->setGeometry(app->rect());
    ui::markOverlayHost(base);
    auto* gate = new QWidget(app);
    // Created after `base` under the same parent, the gate lies above it, so whatever opens inside
    // `base` stays covered by the gate.
    gate->setGeometry(app->rect());
    window.show();
    showAppToast(&window, QStringLiteral("已关闭自动压缩提示"));
    AppToast* toast = AppToast::current();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->parentWidget(), app);
    EXPECT_FALSE(toast->isSnackBar());
    EXPECT_LT(toast->y(), 40);
    EXPECT_EQ(ui::overlayHostFor(&window), base);
    auto* dialog = ui::ConfirmDialog::open(
        &window, { .title = QStringLiteral("确认"), .message = QStringLiteral("继续？") });
    EXPECT_EQ(dialog->parentWidget(), base) << "not over the gate";
    dialog->finish(ui::ModalLayer::Rejected);

    // Without any root view: the same card at the top of the caller's window.
    QWidget loose;
    loose.resize(600, 400);
    auto* inside = new QWidget(&loose);
    showAppToast(inside, QStringLiteral("顶部提示"), 5s, true);
    AppToast* card = AppToast::current();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->parentWidget(), &loose);
    EXPECT_FALSE(card->isSnackBar());
    EXPECT_TRUE(card->isError());
    EXPECT_LT(card->y(), 40);
    // The card is a child of the local `loose`, so it is dismissed and deleted while that window
    // still exists.
    AppToast::dismissCurrent();
    flushDeletes();
}

TEST_F(ToastTest, StaysAboveEveryOverlay)
{
    showAppToast(page, QStringLiteral("在最上面"));
    // A dialog of one of the root's own layers lies on the root itself.
    auto* layer = new QWidget(root.get());
    auto* dialog = ui::ConfirmDialog::open(
        layer, { .title = QStringLiteral("确认"), .message = QStringLiteral("继续？") });
    ASSERT_EQ(dialog->parentWidget(), root.get());
    // Qt stacks sibling widgets in the order of the parent's child list, and the last is on top.
    // The toast was shown before the dialog, so it has to be raised again when the dialog opens on
    // the same parent.
    EXPECT_EQ(root->children().last(), AppToast::current());
    auto* sheet = ui::BottomSheet::open(page, new ui::Label(QStringLiteral("内容")));
    EXPECT_EQ(sheet->parentWidget(), pageLayer);
    showAppToast(sheet->content(), QStringLiteral("从底部弹层里"));
    EXPECT_EQ(AppToast::current()->parentWidget(), root.get());
    EXPECT_EQ(root->children().last(), AppToast::current());
}

} // namespace
