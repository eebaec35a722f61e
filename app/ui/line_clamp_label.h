#pragma once

#include "ui/label.h"

namespace ui {

// Wrapping text shown on at most `maxLines` lines; the last line ends in "…" when the text is
// longer (card summaries). Set a tooltip with the whole text where the user may need it.
//   auto* summary = new ui::LineClampLabel(text, 3);
class LineClampLabel : public Label {
    Q_OBJECT
public:
    explicit LineClampLabel(const QString& text, int maxLines, TextStyle style = TextStyle::body,
        ColorRole role = ColorRole::textPrimary, QWidget* parent = nullptr);

    int maxLines() const { return maxLines_; }
    // Whether the text, laid out at the current width, needs more than maxLines lines.
    bool isClamped() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines to draw at `width` and whether the text was cut.
    QStringList linesAt(int width, bool* clamped = nullptr) const;

    int maxLines_;
};

} // namespace ui
