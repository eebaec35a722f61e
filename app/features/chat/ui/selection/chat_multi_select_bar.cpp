/*
 * Lays out the selection strip, forwards its four button clicks as signals and paints its own
 * background. The bar knows only the number it was last given through setCount(), so its owner
 * must call that whenever the selection changes.
 */
#include "features/chat/ui/selection/chat_multi_select_bar.h"

#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/icon_button.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QPainter>

ChatMultiSelectBar::ChatMultiSelectBar(QWidget* parent)
    : QWidget(parent)
    , close_(new ui::IconButton(ui::Icon::close, QStringLiteral("取消多选"), this))
    , label_(new ui::Label({}, ui::TextStyle::titleSmall, ui::ColorRole::textPrimary, this))
    , selectAll_(new ui::Button(QStringLiteral("全选"), ui::Button::Kind::text, this))
    , copy_(new ui::IconButton(ui::Icon::copy, QStringLiteral("复制所选"), this))
    , delete_(new ui::IconButton(ui::Icon::deleteItem, QStringLiteral("删除所选"), this))
{
    // Tells Qt not to clear the background first, so paintEvent() must cover the whole rectangle
    // or old pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(8);
    row->addWidget(close_);
    row->addWidget(label_);
    row->addStretch(1);
    row->addWidget(selectAll_);
    row->addWidget(copy_);
    delete_->setRole(ui::ColorRole::danger);
    row->addWidget(delete_);
    label_->setElided(true);

    connect(close_, &QAbstractButton::clicked, this, &ChatMultiSelectBar::cancelRequested);
    connect(selectAll_, &QAbstractButton::clicked, this, &ChatMultiSelectBar::selectAllRequested);
    connect(copy_, &QAbstractButton::clicked, this, &ChatMultiSelectBar::copyRequested);
    connect(delete_, &QAbstractButton::clicked, this, &ChatMultiSelectBar::deleteRequested);
    // Gives the label its text from the start; it was created empty.
    setCount(0);
}

void ChatMultiSelectBar::setCount(int count)
{
    count_ = count;
    // The count has to be stored first, because countText() builds the text from count_.
    label_->setText(countText());
}

QString ChatMultiSelectBar::countText() const
{
    return QStringLiteral("已选 ") + QString::number(count_);
}

void ChatMultiSelectBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), ui::color(ui::ColorRole::surface));
    // A separator one pixel high along the top edge, drawn after the fill that would otherwise
    // cover it.
    p.fillRect(QRect(0, 0, width(), 1), ui::color(ui::ColorRole::outline));
}
