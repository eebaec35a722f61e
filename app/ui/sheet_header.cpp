/*
 * Lays out a sheet's title bar: an optional leading button, a centred title, added actions and an
 * optional close button. The leading and close buttons both emit closeRequested, so the owner
 * handles one signal. place() computes all positions by hand and runs on each resize and after
 * each added action.
 */
#include "ui/sheet_header.h"

#include "ui/icon_button.h"
#include "ui/label.h"

namespace ui {

namespace {
constexpr int kHeight = 52;
constexpr int kSide = 12;
} // namespace

SheetHeader::SheetHeader(const QString& title, Leading leading, bool close, QWidget* parent)
    : QWidget(parent)
    , title_(new Label(title, TextStyle::titleMedium, ColorRole::textPrimary, this))
{
    title_->setElided(true);
    title_->setAlignment(Qt::AlignCenter);
    if (leading != Leading::none) {
        back_ = leading == Leading::back ? new IconButton(Icon::back, QStringLiteral("返回"), this)
                                         : new IconButton(Icon::close, QStringLiteral("关闭"), this);
        connect(back_, &QAbstractButton::clicked, this, &SheetHeader::closeRequested);
    }
    if (close) {
        close_ = new IconButton(Icon::close, QStringLiteral("关闭"), this);
        connect(close_, &QAbstractButton::clicked, this, &SheetHeader::closeRequested);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

void SheetHeader::setTitle(const QString& title)
{
    title_->setText(title);
}

QString SheetHeader::title() const
{
    return title_->text();
}

void SheetHeader::addAction(IconButton* button)
{
    // The header becomes the button's parent and so its owner; the pointer must not be null.
    // Reparenting hides a widget, hence the show() below.
    button->setParent(this);
    actions_.append(button);
    button->show();
    place();
}

QSize SheetHeader::sizeHint() const
{
    return { 360, kHeight };
}

void SheetHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void SheetHeader::place()
{
    const int side = 32;
    const int y = (height() - side) / 2;
    int left = kSide;
    int right = width() - kSide;
    if (back_) {
        back_->setGeometry(left, y, side, side);
        left += side + 4;
    }
    if (close_) {
        right -= side;
        close_->setGeometry(right, y, side, side);
        right -= 4;
    }
    // Walks backwards while placing from right to left, so the actions read from left to right in
    // the order they were added.
    for (auto it = actions_.crbegin(); it != actions_.crend(); ++it) {
        right -= side;
        (*it)->setGeometry(right, y, side, side);
        right -= 4;
    }
    // Centred in the header, narrowed symmetrically so it never runs under a button.
    const int inset = std::max(left, width() - right);
    // At 360 px with a leading button, a close button and one action, left is 48 and the right
    // side takes 84. The inset is the larger, 84, so the title gets 192 px. On a very narrow
    // header the width stops at 0.
    title_->setGeometry(inset, 0, std::max(0, width() - 2 * inset), height());
}

} // namespace ui
