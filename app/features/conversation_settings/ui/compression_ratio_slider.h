#pragma once

#include <QWidget>

namespace ui {
class Label;
class Slider;
} // namespace ui

// One "keep this much verbatim" control of the compression sheet: the label with
// "<percent>% ≈ <count> 条" at the right, a slider in steps of 0.05 and a hint under it.
class CompressionRatioSlider : public QWidget {
    Q_OBJECT
public:
    CompressionRatioSlider(
        const QString& label, double minimum, double maximum, const QString& hint, QWidget* parent = nullptr);

    // Does not emit valueChanged.
    void setValue(double value, int count);
    double value() const { return value_; }
    ui::Slider* slider() const { return slider_; }
    // "15% ≈ 2 条".
    QString figureText() const;
    ui::Label* figureLabel() const { return figure_; }

Q_SIGNALS:
    void valueChanged(double value);

private:
    double value_ = 0;
    int count_ = 0;
    ui::Label* figure_;
    ui::Slider* slider_;
};
