/*
 * Drives small UI widgets with synthetic mouse, key, wheel and context-menu events, then checks
 * signals, state, size hints, palettes and rendered pixels. Tests build their widgets under the
 * fixture's `page` and change themes through `applyPalette`, so one widget instance can be
 * compared before and after a switch. Where a layout decides geometry, events must be processed
 * before sizes are read. The animation switch is process-wide state, so the test that turns it on
 * also turns it off again.
 */
#include "kit_fixture.h"
#include "support/qt_helpers.h"
#include "ui/animations.h"
#include "ui/app_icon.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/flow_layout.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/long_press.h"
#include "ui/scroll_bars.h"
#include "ui/select_field.h"
#include "ui/slider.h"
#include "ui/text_field.h"
#include "ui/toggle_switch.h"

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

namespace {

using namespace std::chrono_literals;

// Adds nothing to `KitTest`; it gives these tests a suite name of their own.
class KitWidgetsTest : public KitTest { };

QColor pixel(QWidget* widget, QPoint at)
{
    // `grab()` renders at the widget's device pixel ratio, so `at` counts image pixels and matches
    // widget coordinates only at a ratio of 1.
    return widget->grab().toImage().pixelColor(at);
}

TEST_F(KitWidgetsTest, TheRightButtonAndAHeldPressEachSelectOnce)
{
    auto* target = new QPushButton(QStringLiteral("消息"), page);
    target->setGeometry(100, 100, 200, 60);
    target->show();
    int clicks = 0;
    QObject::connect(target, &QPushButton::clicked, [&] { ++clicks; });
    int fired = 0;
    ui::LongPress* press = ui::LongPress::install(target, [&](QPoint) { ++fired; });
    // The short delay keeps the held-press step quick, and the 80 ms wait in the drag step has to
    // stay longer than it.
    press->setDelay(30);

    mouse(target, QEvent::MouseButtonPress, { 50, 30 }, Qt::RightButton);
    mouse(target, QEvent::MouseButtonRelease, { 50, 30 }, Qt::RightButton);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clicks, 0);

    // Held still: fires once, and the release does not also click.
    mouse(target, QEvent::MouseButtonPress, { 50, 30 });
    // An assertion that stops the test, because the later counts all build on `fired` being 2
    // here.
    ASSERT_TRUE(waitUntil([&] { return fired == 2; }));
    mouse(target, QEvent::MouseButtonRelease, { 50, 30 });
    EXPECT_EQ(clicks, 0);

    // A quick click is a click.
    mouse(target, QEvent::MouseButtonPress, { 50, 30 });
    mouse(target, QEvent::MouseButtonRelease, { 50, 30 });
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(fired, 2);

    // A press that wanders off is a drag, not a long press.
    mouse(target, QEvent::MouseButtonPress, { 50, 30 });
    // Moves 30 pixels sideways but stays inside the 200 by 60 button, so it is the distance that
    // cancels the press, not leaving the widget.
    mouse(target, QEvent::MouseMove, { 80, 30 });
    // Waits past the 30 ms delay, so a timer that was still running would fire and be counted.
    pumpEvents(80ms);
    mouse(target, QEvent::MouseButtonRelease, { 80, 30 });
    EXPECT_EQ(fired, 2);

    // The keyboard's menu key selects too.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(10, 10), target->mapToGlobal(QPoint(10, 10)));
    // `sendEvent` delivers synchronously, so the count can be checked at once.
    QApplication::sendEvent(target, &menu);
    EXPECT_EQ(fired, 3);
}

TEST_F(KitWidgetsTest, WidgetsRestyleLiveOnThemeAndAccentChanges)
{
    auto* label = new ui::Label(
        QStringLiteral("标题"), ui::TextStyle::titleMedium, ui::ColorRole::textSecondary, page);
    auto* button = new ui::Button(QStringLiteral("保存"), ui::Button::Kind::filled, page);
    button->setGeometry(10, 10, 120, 36);
    auto* field = new ui::TextField(QStringLiteral("名称"), page);
    field->show();
    label->show();
    button->show();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), AppPalette::light().textSecondary);
    // Samples halfway down the 36-pixel height and near the left edge, to read the fill rather
    // than the text.
    EXPECT_EQ(pixel(button, { 8, 18 }).rgb(), AppPalette::light().primary.rgb());

    // No widget is recreated from here on; the existing ones have to pick up the new colours
    // themselves.
    applyPalette(AppPalette::dark());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), AppPalette::dark().textSecondary);
    EXPECT_EQ(field->lineEdit()->palette().color(QPalette::Text), AppPalette::dark().textPrimary);
    EXPECT_EQ(
        field->lineEdit()->palette().color(QPalette::PlaceholderText), AppPalette::dark().textSecondary);
    EXPECT_EQ(pixel(button, { 8, 18 }).rgb(), AppPalette::dark().primary.rgb());

    applyPalette(applyAccent(AppPalette::dark(), QColor::fromRgba(0xFF10A37F)));
    EXPECT_EQ(pixel(button, { 8, 18 }).rgb(), QColor::fromRgba(0xFF10A37F).rgb());
}

TEST_F(KitWidgetsTest, EveryIconHasItsDrawing)
{
    // Relies on the enum running without gaps from 0 to `pause`; an icon added after `pause` would
    // not be covered until this bound moves.
    for (int i = 0; i <= int(ui::Icon::pause); ++i) {
        const auto icon = ui::Icon(i);
        ASSERT_FALSE(ui::iconName(icon).isEmpty()) << i;
        const QImage image = ui::iconPixmap(icon, 24, Qt::black, 2.0).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        // Only pixels more than half opaque count, so a blank pixmap or a few faint antialiased
        // specks do not pass as a drawing.
        EXPECT_GT(inked, 20) << ui::iconName(icon).toStdString();
    }
}

TEST_F(KitWidgetsTest, ButtonsFitTheirChineseTextAndBusyDisables)
{
    auto* button = new ui::Button(QStringLiteral("立即压缩"), ui::Button::Kind::filled, page);
    button->setIcon(ui::Icon::compress);
    // Measured with the button's own font, so the bounds below hold whatever font the machine
    // supplies.
    const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
    EXPECT_GE(button->sizeHint().width(), textWidth + 18 + 8 + 32);
    EXPECT_GE(button->sizeHint().height(), button->fontMetrics().height() + 12);
    button->setBusy(true);
    EXPECT_FALSE(button->isEnabled());
    button->setBusy(false);
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(KitWidgetsTest, ControlsAnswerTheKeyboard)
{
    auto* toggle = new ui::ToggleSwitch(page);
    auto* chip = new ui::Chip(QStringLiteral("深色"), ui::Chip::Kind::filter, page);
    auto* slider = new ui::Slider(page);
    // Seven steps span 0.05 to 0.40, so each is 0.35 / 7 = 0.05 and both 0.15 and 0.20 are valid
    // positions.
    slider->setSteps(0.05, 0.40, 7);
    slider->setRealValue(0.15);
    for (QWidget* w :
        { static_cast<QWidget*>(toggle), static_cast<QWidget*>(chip), static_cast<QWidget*>(slider) })
        w->show();
    EXPECT_NEAR(slider->realValue(), 0.15, 1e-9);
    // 0.17 lies 0.02 from 0.15 and 0.03 from 0.20, so the nearer step is 0.15.
    slider->setRealValue(0.17); // snaps to a step
    EXPECT_NEAR(slider->realValue(), 0.15, 1e-9);

    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle->isChecked());
    chip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chip, Qt::Key_Space);
    EXPECT_TRUE(chip->isChecked());
    slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_NEAR(slider->realValue(), 0.20, 1e-9);
}

// A hidden key shows as a row of small dots, each narrower than a Chinese character (the
// platform's disc is a full-width glyph of the CJK font); shown again, it is in the field's
// own font.
TEST_F(KitWidgetsTest, APasswordFieldMasksWithSmallDotsAndRevealsInItsOwnFont)
{
    auto* field = new ui::TextField(QStringLiteral("API Key"), page);
    field->setText(QStringLiteral("sk-0123456789"));
    field->setPassword(true);
    field->show();
    QLineEdit* edit = field->lineEdit();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    // Asks the style with the edit itself as context, so a mask character chosen for this one
    // widget is the one measured.
    const QChar mask(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit));
    const QFontMetricsF masked(edit->font());
    const QFontMetricsF plain(page->font());
    // Ten masked characters must be narrower than seven full-width ones in the page's font.
    EXPECT_LT(masked.horizontalAdvance(QString(10, mask)),
        10 * 0.7 * plain.horizontalAdvance(QStringLiteral("密")));

    auto* reveal = field->findChild<ui::IconButton*>(QStringLiteral("revealButton"));
    // Stops the test here, since the pointer is dereferenced next.
    ASSERT_NE(reveal, nullptr);
    reveal->click();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(edit->font().weight(), page->font().weight());
    EXPECT_EQ(edit->font().letterSpacing(), page->font().letterSpacing());
    EXPECT_EQ(edit->font().family(), page->font().family());
    reveal->click();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
}

// One notch of the mouse wheel downwards over `widget`'s centre, delivered as one from the
// mouse is: to the widget, then up to its parents while nobody takes it (the application
// passes only spontaneous wheel events on).
void wheelDown(QWidget* widget)
{
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    // An angle delta of -120 is one standard notch, in eighths of a degree; the pixel delta stays
    // empty, as with a plain wheel.
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Calls `notify` directly because `sendEvent` would clear the spontaneous flag just set, and
    // the event would then not climb to the scroll area.
    QApplication::instance()->notify(widget, &event);
}

TEST_F(KitWidgetsTest, TheWheelScrollsThePageUnlessTheControlHasFocus)
{
    auto* scroll = new ui::ScrollArea(page);
    scroll->setGeometry(0, 0, 400, 300);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* slider = new ui::Slider;
    // 1990 / 199 gives steps of 10, so 100 sits exactly on a step and is not moved by snapping.
    slider->setSteps(10, 2000, 199);
    slider->setRealValue(100);
    auto* select = new ui::SelectField;
    select->setItems({ QStringLiteral("低"), QStringLiteral("标准"), QStringLiteral("高") });
    select->setCurrentIndex(1);
    auto* other = new ui::TextField;
    column->addWidget(other);
    column->addWidget(slider);
    column->addWidget(select);
    // Makes the content far taller than the 300-pixel viewport, so the bar has room to move.
    column->addSpacing(2000);
    scroll->setWidget(content);
    scroll->show();
    // Lets the layout settle first; `wheelDown` takes the centre from the widget's size.
    QCoreApplication::processEvents();
    // Parks the focus on a third control, so that neither the slider nor the select holds it.
    other->setFocus(Qt::OtherFocusReason);
    int changes = 0;
    QObject::connect(slider, &ui::Slider::realValueChanged, [&changes](double) { ++changes; });
    QObject::connect(select, &ui::SelectField::activated, [&changes](int) { ++changes; });

    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    wheelDown(slider);
    EXPECT_NEAR(slider->realValue(), 100, 1e-9);
    EXPECT_GT(bar->value(), 0) << "the page scrolls instead";
    const int afterSlider = bar->value();
    wheelDown(select);
    EXPECT_EQ(select->currentIndex(), 1);
    EXPECT_GT(bar->value(), afterSlider);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(slider->hasFocus()) << "a wheel does not take the focus";

    slider->setFocus(Qt::TabFocusReason);
    // Read after `setFocus`, so any scrolling caused by the focus change is not blamed on the
    // wheel.
    const int before = bar->value();
    wheelDown(slider);
    EXPECT_NE(slider->realValue(), 100) << "a focused slider takes the wheel";
    EXPECT_EQ(bar->value(), before);
}

TEST_F(KitWidgetsTest, ACheckedChipGrowsByItsCheckMark)
{
    auto* row = new QWidget(page);
    auto* flow = new ui::FlowLayout(8, 8, row);
    auto* chip = new ui::Chip(QStringLiteral("自定义（OpenAI 兼容）"));
    flow->addWidget(chip);
    flow->addWidget(new ui::Chip(QStringLiteral("深色")));
    row->resize(600, 100);
    row->show();
    QCoreApplication::processEvents();
    const int plain = chip->width();
    const int label = chip->fontMetrics().horizontalAdvance(chip->text());

    chip->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_GE(chip->width(), plain + 16) << "the check mark takes room of its own";
    // Compares with the text itself, so a chip that already cut its label while unchecked would
    // fail here even if it grew.
    EXPECT_GE(chip->width(), label + 2 * 12 + 16);
    grabToPng(row, QStringLiteral("chip_checked_light"));
    applyPalette(AppPalette::dark());
    grabToPng(row, QStringLiteral("chip_checked_dark"));
    applyPalette(AppPalette::light());
    chip->setChecked(false);
    QCoreApplication::processEvents();
    // The width must return exactly, so checking and unchecking leaves no extra room behind.
    EXPECT_EQ(chip->width(), plain);
}

TEST_F(KitWidgetsTest, TheAnimationSwitchIsGlobal)
{
    // Expects animations to be off on entry, which makes every requested duration collapse to 0.
    EXPECT_FALSE(ui::Animations::enabled());
    EXPECT_EQ(ui::Animations::duration(200), 0);
    ui::Animations::setEnabled(true);
    EXPECT_EQ(ui::Animations::duration(200), 200);
    // Restores the global switch for tests that run later; the `EXPECT` checks above do not return
    // early on failure, so this line is still reached.
    ui::Animations::setEnabled(false);
}

} // namespace
