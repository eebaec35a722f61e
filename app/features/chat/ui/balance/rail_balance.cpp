/*
 * Shows the balance as a small clickable column that paints its own hover and focus feedback. The
 * text comes from a BalanceWatch the widget owns and is set in update_() after each changed
 * signal. A click or key press only asks the watch to refresh, and the new state comes back
 * through that same signal.
 */
#include "features/chat/ui/balance/rail_balance.h"

#include "features/chat/ui/balance/balance_watch.h"
#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/label.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

RailBalance::RailBalance(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , watch_(new BalanceWatch(container, this))
    , value_(new ui::Label(QString(), ui::TextStyle::caption))
{
    setObjectName(QStringLiteral("RailBalance"));
    setToolTip(QStringLiteral("DeepSeek 账户余额（点击刷新）"));
    setCursor(Qt::PointingHandCursor);
    // The Tab key can reach the widget, but a mouse click does not give it the focus.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(2);
    auto* caption
        = new ui::Label(QStringLiteral("余额"), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
    // Starts from the label's own font, so only the weight changes and the caption size stays.
    QFont bold = value_->font();
    bold.setBold(true);
    value_->setFont(bold);
    value_->setAlignment(Qt::AlignCenter);
    value_->setObjectName(QStringLiteral("RailBalanceValue"));
    column->addWidget(value_);
    if (watch_->offersTopUp()) {
        // A quiet link rather than a button: the rail is narrow and the balance is the point.
        auto* topUp = new ui::Button(QStringLiteral("充值"), ui::Button::Kind::text);
        topUp->setSize(ui::Button::Size::small);
        topUp->setIcon(ui::Icon::add);
        topUp->setObjectName(QStringLiteral("RailTopUp"));
        topUp->setToolTip(QStringLiteral("前往 DeepSeek 充值"));
        connect(topUp, &QAbstractButton::clicked, watch_, &BalanceWatch::openTopUp);
        // The link is a child button that handles its own clicks, so pressing it does not also
        // refresh through mouseReleaseEvent().
        column->addWidget(topUp, 0, Qt::AlignHCenter);
        topUp_ = topUp;
    }
    connect(watch_, &BalanceWatch::changed, this, &RailBalance::update_);
    // Shows the state the watch already has; a change made before the connection above would not
    // be signalled again.
    update_();
}

void RailBalance::update_()
{
    switch (watch_->state()) {
    case BalanceWatch::State::none:
        value_->setText(QStringLiteral("未配置"));
        value_->setRole(ui::ColorRole::textSecondary);
        break;
    case BalanceWatch::State::balance:
        value_->setText(watch_->balance().display());
        // The rail has no line for a note, so the colour alone tells that the account cannot be
        // used.
        value_->setRole(watch_->balance().isAvailable ? ui::ColorRole::textPrimary : ui::ColorRole::danger);
        break;
    case BalanceWatch::State::error:
        // The error text is not shown here. The word stands for what a click on the widget does in
        // this state: it reads again.
        value_->setText(QStringLiteral("重试"));
        value_->setRole(ui::ColorRole::danger);
        break;
    case BalanceWatch::State::loading:
        value_->setText(QStringLiteral("…"));
        value_->setRole(ui::ColorRole::textSecondary);
        break;
    }
}

void RailBalance::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt keeps sending mouse events to the widget that took the press, even when the pointer has
    // left it. The rectangle test lets a user drag away and release without refreshing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        watch_->refresh();
    QWidget::mouseReleaseEvent(event);
}

void RailBalance::keyPressEvent(QKeyEvent* event)
{
    // Return is the main key and Enter the one on the keypad. A handled key does not go on to
    // QWidget, which would ignore the event and so let it travel to the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        watch_->refresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RailBalance::focusInEvent(QFocusEvent* event)
{
    // The focus reason is noted before the repaint, because paintEvent() asks showsFocusRing()
    // whether a ring is due.
    ui::paint::noteFocusIn(this, event->reason());
    update();
    QWidget::focusInEvent(event);
}

void RailBalance::enterEvent(QEnterEvent* event)
{
    // paintEvent() reads this flag, so each change of it is followed by update(); leaveEvent()
    // does the same in reverse.
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void RailBalance::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void RailBalance::paintEvent(QPaintEvent*)
{
    // Focus alone is not enough for a ring: showsFocusRing() has to agree as well.
    const bool ring = hasFocus() && ui::paint::showsFocusRing(this);
    // At rest nothing is painted, and the labels stand directly on whatever is behind the widget.
    if (!hovered_ && !ring)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::paint::stateLayer(hovered_, false, ui::color(ui::ColorRole::textPrimary)));
    // Drawn one pixel inside each edge, so 72 by 50 becomes 70 by 48 and the smoothed outline is
    // not cut off at the border.
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(area, ui::metrics::buttonRadius, ui::metrics::buttonRadius);
    // Comes after the fill so that the ring lies on top of it.
    if (ring)
        ui::paint::focusRing(painter, area, ui::metrics::buttonRadius, ui::color(ui::ColorRole::surface));
}
