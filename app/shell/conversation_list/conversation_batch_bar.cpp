/*
 * Lays out two rows of buttons and a count label, and turns clicks into signals without knowing
 * which conversations are ticked. The owner pushes state in through setCount and setWaiting, and
 * both end in the same pass, which works out from the count and the waiting flag what may be
 * pressed. Colours come from the theme: painting looks them up each time, while the delete
 * button's tint has to be set again when the palette changes.
 */
#include "shell/conversation_list/conversation_batch_bar.h"

#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

ConversationBatchBar::ConversationBatchBar(QWidget* parent)
    : QWidget(parent)
    , selectAll_(new ui::Button(QStringLiteral("全选"), ui::Button::Kind::text))
    , cancel_(new ui::Button(QStringLiteral("取消多选"), ui::Button::Kind::text))
    , count_(new ui::Label({}, ui::TextStyle::titleSmall, ui::ColorRole::textPrimary))
    , export_(new ui::Button(QStringLiteral("导出所选"), ui::Button::Kind::outlined))
    , delete_(new ui::Button(QStringLiteral("删除所选"), ui::Button::Kind::outlined))
{
    setObjectName(QStringLiteral("ConversationBatchBar"));
    selectAll_->setSize(ui::Button::Size::small);
    cancel_->setSize(ui::Button::Size::small);
    cancel_->setIcon(ui::Icon::close);
    export_->setIcon(ui::Icon::download);
    delete_->setIcon(ui::Icon::deleteItem);
    count_->setElided(true);
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    first->addWidget(selectAll_);
    first->addWidget(cancel_);
    first->addStretch(1);
    first->addWidget(count_);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    // Equal stretch factors let the two buttons share the row's width evenly.
    second->addWidget(export_, 1);
    second->addWidget(delete_, 1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 9, 12, 12);
    column->setSpacing(8);
    column->addLayout(first);
    column->addLayout(second);

    connect(selectAll_, &QAbstractButton::clicked, this, &ConversationBatchBar::selectAllRequested);
    connect(cancel_, &QAbstractButton::clicked, this, &ConversationBatchBar::cancelRequested);
    connect(export_, &QAbstractButton::clicked, this, &ConversationBatchBar::exportRequested);
    connect(delete_, &QAbstractButton::clicked, this, &ConversationBatchBar::deleteRequested);
    restyle();
}

void ConversationBatchBar::setCount(int count)
{
    // Remembered so that setWaiting can run this pass again without being told the count. With 3
    // ticked and an export running, the busy export button is skipped and the delete button goes
    // grey; at 0 both are disabled even when nothing runs.
    countShown_ = count;
    count_->setText(QStringLiteral("已选 %1 项").arg(count));
    // A running action keeps its button busy until it has finished.
    for (ui::Button* button : { export_, delete_ }) {
        if (!button->isBusy())
            button->setEnabled(count > 0 && !waiting_);
    }
    selectAll_->setEnabled(!waiting_);
    cancel_->setEnabled(!waiting_);
}

void ConversationBatchBar::setWaiting(bool waiting)
{
    waiting_ = waiting;
    setCount(countShown_);
}

QString ConversationBatchBar::countText() const
{
    return count_->text();
}

void ConversationBatchBar::restyle()
{
    delete_->setTint(ui::color(ui::ColorRole::danger));
}

void ConversationBatchBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void ConversationBatchBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::color(ui::ColorRole::surface));
    // Drawn after the background, which would otherwise cover this one-pixel top edge.
    painter.fillRect(QRect(0, 0, width(), 1), ui::color(ui::ColorRole::outline));
}
