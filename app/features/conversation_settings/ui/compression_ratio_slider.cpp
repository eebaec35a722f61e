/*
 * Pairs a slider with a figure label that shows a share and a message count. A move of the slider
 * stores and emits the new value, but the figure keeps its old text until the owner works out the
 * matching count and hands both back through setValue.
 */
#include "features/conversation_settings/ui/compression_ratio_slider.h"

#include "ui/label.h"
#include "ui/slider.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

// The step count follows from the range: 0.05 to 0.40 gives 7, 0.0 to 0.30 gives 6.
CompressionRatioSlider::CompressionRatioSlider(
    const QString& label, double minimum, double maximum, const QString& hint, QWidget* parent)
    : QWidget(parent)
    , figure_(new ui::Label({}, ui::TextStyle::titleSmall, ui::ColorRole::primary))
    , slider_(new ui::Slider())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* name = new ui::Label(label, ui::TextStyle::titleSmall);
    header->addWidget(name, 1);
    figure_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(figure_);
    column->addLayout(header);

    // Steps of 0.05 across the range.
    slider_->setSteps(minimum, maximum, int(std::llround((maximum - minimum) * 100.0 / 5.0)));
    slider_->setAccessibleName(label);
    column->addWidget(slider_);
    column->addWidget(new ui::Label(hint, ui::TextStyle::caption, ui::ColorRole::textSecondary));

    connect(slider_, &ui::Slider::realValueChanged, this, [this](double value) {
        value_ = value;
        Q_EMIT valueChanged(value);
    });
}

void CompressionRatioSlider::setValue(double value, int count)
{
    value_ = value;
    count_ = count;
    {
        // Without the blocker, a value set by the owner could come back to it as valueChanged, as
        // if the user had moved the slider.
        const QSignalBlocker quiet(slider_);
        slider_->setRealValue(value);
    }
    figure_->setText(figureText());
}

QString CompressionRatioSlider::figureText() const
{
    return QStringLiteral("%1% ≈ %2 条").arg(std::llround(value_ * 100.0)).arg(count_);
}
