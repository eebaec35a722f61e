/*
 * Lays out a warning icon and a wrapping text side by side in a warning-toned card.
 */
#include "features/sync/ui/departure_warning.h"

#include "ui/icon_view.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

DepartureWarning::DepartureWarning(const QString& text, QWidget* parent)
    : ui::Card(parent)
{
    setObjectName(QStringLiteral("DepartureWarning"));
    setTone(ui::Card::Tone::warning);
    column()->setContentsMargins(12, 10, 12, 10);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // Top alignment keeps the mark beside the first line when the text wraps.
    row->addWidget(new ui::IconView(ui::Icon::warning, ui::ColorRole::warning, 18), 0, Qt::AlignTop);
    label_ = new ui::Label(text, ui::TextStyle::bodySmall, ui::ColorRole::warningText);
    label_->setObjectName(QStringLiteral("DepartureWarningText"));
    label_->setWordWrap(true);
    // The stretch of 1 gives the text the width that the icon leaves.
    row->addWidget(label_, 1);
    column()->addLayout(row);
}
