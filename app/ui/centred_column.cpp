#include "ui/centred_column.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ui {

CentredColumn::CentredColumn(QMargins margins, int maxWidth, QWidget* parent)
    : QWidget(parent)
{
    auto* centring = new QHBoxLayout(this);
    centring->setContentsMargins(margins);
    auto* holder = new QWidget;
    holder->setMaximumWidth(maxWidth);
    column_ = new QVBoxLayout(holder);
    column_->setContentsMargins(0, 0, 0, 0);
    // The stretches on both sides share what the column leaves; the column takes the rest.
    centring->addStretch(1);
    centring->addWidget(holder, 100);
    centring->addStretch(1);
}

} // namespace ui
