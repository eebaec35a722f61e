/*
 * Lays out a card with a title row, a body column and an action row, and handles Enter and the
 * card's place in the window. The constructor hands the card to setPanel(); layoutPanel() sets its
 * geometry and runs again on setPanelWidth() and on each revealChanged(), which makes the card
 * move while it fades. Clicking an action with a result of 0 or more calls finish(); Enter goes
 * through the same click.
 */
#include "ui/dialog.h"

#include "ui/color_role.h"
#include "ui/icon_view.h"
#include "ui/kit_paint.h"
#include "ui/label.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ui {

namespace {

class DialogCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A background lightness under 128 counts as dark, and only then does the card get an
        // outline.
        const bool dark = color(ColorRole::background).lightness() < 128;
        painter.setPen(dark ? QPen(color(ColorRole::outline), 1) : Qt::NoPen);
        painter.setBrush(color(ColorRole::surface));
        // Half a pixel inwards puts the 1 px outline on pixel centres, inside the widget.
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), metrics::dialogRadius, metrics::dialogRadius);
    }
};

} // namespace

Dialog::Dialog(QWidget* context, const QString& title)
    : ModalLayer(context)
    , card_(new DialogCard)
    , title_(new Label(title, TextStyle::titleMedium, ColorRole::textPrimary))
    , body_(new QVBoxLayout)
    , actions_(new QHBoxLayout)
{
    setObjectName(QStringLiteral("Dialog"));
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(title_, 1);
    column->addLayout(titleRow);
    column->addSpacing(12);
    body_->setSpacing(12);
    body_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(body_);
    column->addSpacing(24);
    actions_->setSpacing(8);
    // The stretch comes first, so buttons added after it gather at the right.
    actions_->addStretch(1);
    column->addLayout(actions_);
    title_->setVisible(!title.isEmpty());
    setPanel(card_);
}

void Dialog::setTitle(const QString& title)
{
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
}

void Dialog::setTitleIcon(Icon icon, ColorRole role)
{
    if (!titleIcon_) {
        titleIcon_ = new IconView(icon, role, 20);
        // Relies on the title row being the first item of the card's layout, as the constructor
        // adds it.
        static_cast<QHBoxLayout*>(card_->layout()->itemAt(0)->layout())->insertWidget(0, titleIcon_);
    }
    titleIcon_->setIcon(icon);
    titleIcon_->setRole(role);
}

QString Dialog::title() const
{
    return title_->text();
}

Label* Dialog::addText(const QString& text, bool selectable)
{
    auto* label = new Label(text, TextStyle::body, ColorRole::textSecondary);
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body_->addWidget(label);
    return label;
}

Button* Dialog::addAction(const QString& text, Button::Kind kind, int result, bool isDefault)
{
    auto* button = new Button(text, kind, card_);
    button->setMinimumWidth(80);
    actions_->addWidget(button);
    if (result >= 0)
        connect(button, &QAbstractButton::clicked, this, [this, result] { finish(result); });
    if (isDefault)
        default_ = button;
    return button;
}

Button* Dialog::addLeadingAction(const QString& text, Button::Kind kind, int result)
{
    Button* button = addAction(text, kind, result);
    actions_->removeWidget(button);
    // Index 0 lies before the stretch, which keeps the button at the left end; a second leading
    // action lands left of the first.
    actions_->insertWidget(0, button);
    return button;
}

void Dialog::setPanelWidth(int width)
{
    width_ = width;
    layoutPanel();
}

void Dialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && !isFinished()) {
        // Enter presses the focused button, else the default action.
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        // Focus may be elsewhere in the application; only a button inside this dialog is pressed.
        // A disabled one falls through to the default.
        if (focused && isAncestorOf(focused) && focused->isEnabled()) {
            focused->click();
            event->accept();
            return;
        }
        if (default_ && default_->isEnabled()) {
            default_->click();
            event->accept();
            return;
        }
    }
    ModalLayer::keyPressEvent(event);
}

void Dialog::layoutPanel()
{
    QWidget* p = panel();
    if (!p)
        return;
    const QRect area = rect().adjusted(kPanelMargin, kPanelMargin, -kPanelMargin, -kPanelMargin);
    // In an area 360 px wide the 420 px card shrinks to 360.
    const int width = std::min(width_, area.width());
    int height = p->layout() ? p->layout()->totalHeightForWidth(width) : -1;
    if (height <= 0)
        height = p->sizeHint().height();
    height = std::min(height, area.height());
    // Dialogs rise a few pixels while they fade in.
    const int lift = int((1.0 - reveal()) * 12);
    // The card starts 12 px low at reveal 0, sits 6 px low at 0.5 and is centred at 1.
    p->setGeometry(
        area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2 + lift, width, height);
}

} // namespace ui
