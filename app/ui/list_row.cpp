/*
 * Lays out an icon, two stacked texts, a trailing widget and a chevron in one line and, when
 * clickable, makes the whole line act as a button. A left press sets pressed_, and a release
 * inside the row emits clicked(); Space, Return and Enter emit it on the key press. Both paths
 * first toggle a checkable trailing button, so a slot on clicked() reads its new state. The
 * chevron follows from clickable_ and trailing_, so the setters of both call updateChevron().
 */
#include "ui/list_row.h"

#include "ui/icon_view.h"
#include "ui/kit_paint.h"
#include "ui/label.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ui {

ListRow::ListRow(std::optional<Icon> icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
    , row_(new QHBoxLayout(this))
    , title_(new Label(title, TextStyle::body, ColorRole::textPrimary, this))
    , subtitle_(new Label(subtitle, TextStyle::bodySmall, ColorRole::textSecondary, this))
    , chevron_(new IconView(Icon::chevronRight, ColorRole::textSecondary, 18, this))
{
    row_->setContentsMargins(12, 10, 12, 10);
    row_->setSpacing(12);
    // Without an icon icon_ stays null and the texts start at the left margin; setIconRole() then
    // does nothing.
    if (icon) {
        icon_ = new IconView(*icon, ColorRole::primary, 20, this);
        row_->addWidget(icon_, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    subtitle_->setVisible(!subtitle.isEmpty());
    row_->addLayout(texts, 1);
    row_->addWidget(chevron_, 0, Qt::AlignVCenter);
    // The chevron is always in the layout, hidden or not, and stays its last item; setTrailing()
    // counts on that.
    chevron_->hide();
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void ListRow::setTitle(const QString& title)
{
    title_->setText(title);
}

void ListRow::setSubtitle(const QString& subtitle)
{
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

// The row owns its trailing widget: the previous one is deleted here, and null just removes it.
void ListRow::setTrailing(QWidget* widget)
{
    delete trailing_;
    trailing_ = widget;
    if (widget) {
        widget->setParent(this);
        // Places the widget just before the chevron: icon, texts and chevron make three items, so
        // it goes in at index 2; without an icon, at index 1.
        row_->insertWidget(row_->count() - 1, widget, 0, Qt::AlignVCenter);
        // setParent() leaves a widget hidden, so it has to be shown again.
        widget->show();
    }
    updateChevron();
}

void ListRow::setClickable(bool clickable)
{
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    setAttribute(Qt::WA_Hover, clickable);
    updateChevron();
    update();
}

void ListRow::setIconRole(ColorRole role)
{
    if (icon_)
        icon_->setRole(role);
}

void ListRow::updateChevron()
{
    chevron_->setVisible(clickable_ && !trailing_);
}

void ListRow::paintEvent(QPaintEvent*)
{
    // The texts and icons are child widgets that paint themselves; a plain row has nothing to add.
    if (!clickable_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    const QColor layer = paint::stateLayer(underMouse(), pressed_, color(ColorRole::textPrimary));
    if (layer.alpha()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawRoundedRect(area, metrics::buttonRadius, metrics::buttonRadius);
    }
    if (paint::showsFocusRing(this))
        paint::focusRing(painter, area, metrics::buttonRadius, Qt::transparent);
}

void ListRow::mousePressEvent(QMouseEvent* event)
{
    if (clickable_ && event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
        // Leaves out the base handler, which would ignore the event and pass the press on to the
        // parent; keeping it also brings the release to this row.
        return;
    }
    QWidget::mousePressEvent(event);
}

void ListRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (clickable_ && pressed_ && event->button() == Qt::LeftButton) {
        pressed_ = false;
        update();
        // Letting go outside the row cancels the click.
        if (rect().contains(event->position().toPoint())) {
            // A row whose trailing widget is a switch or check box toggles it.
            if (auto* button = qobject_cast<QAbstractButton*>(trailing_); button && button->isCheckable())
                button->toggle();
            Q_EMIT clicked();
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ListRow::keyPressEvent(QKeyEvent* event)
{
    if (clickable_
        && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
            || event->key() == Qt::Key_Enter)) {
        if (auto* button = qobject_cast<QAbstractButton*>(trailing_); button && button->isCheckable())
            button->toggle();
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ListRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    paint::noteFocusIn(this, event->reason());
}

void ListRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ListRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    update();
}

void ListRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Drops a press still recorded when the pointer leaves, so the pressed look does not linger
    // and a later release does not click.
    pressed_ = false;
    update();
}

bool ListRow::event(QEvent* event)
{
    // Only one that acts as a button has presses to guard; every one arms when shown, as it may
    // become clickable later. The type goes first: a layout made in the initialiser list sends
    // its events before the flags below it are set.
    const QEvent::Type type = event->type();
    // Qt sends the second press of a quick pair as a double click, and QWidget treats that as a
    // press by default, so the guard has to see both types.
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if ((type == QEvent::Show || (press && clickable_)) && guard_.handle(event))
        return true;
    return QWidget::event(event);
}

} // namespace ui
