#pragma once

#include "ui/app_icon.h"
#include "ui/double_click_guard.h"

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace ui {

// A pill-shaped choice or tag.
//   filter - checkable choice among a few ("跟随系统" / "浅色" / "深色"); checked shows a check
//            mark, a primary border and a soft primary fill. Put several in a QButtonGroup for
//            one-of-many.
//   action - a compact clickable pill with an optional icon ("添加成员").
//   tag    - a small non-interactive label (memory tags); setCheckable is ignored.
//   toggle - an on/off switch shown as a pill with its own icon ("深度思考"): on is a soft
//            primary fill with a primary border and primary icon and text; off is outlined in
//            the secondary text colour.
// A swatch (setSwatch) puts a small round sample of a colour before the text, or a gradient
// of several colours for "no particular colour" (an accent chooser's default entry).
// setCompact(true) shows a chip with an icon as the icon alone, its text as the tooltip: for a
// row that cannot wrap and has no room for the words (never cut a word instead).
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { filter, action, tag, toggle };

    explicit Chip(const QString& text, Kind kind = Kind::filter, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    // A dot of `color`; without a colour, a dot with a gradient.
    void setSwatch(std::optional<QColor> color);
    Kind kind() const { return kind_; }
    // Icon only, the text as tooltip (only for a chip with an icon).
    void setCompact(bool compact);
    bool isCompact() const { return compact_ && icon_.has_value(); }
    // The width with its whole text, whatever the compact setting.
    int fullWidth() const;
    // Whether the chip's width shows its whole text (or it is compact and shows none).
    bool showsWholeText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    DoubleClickGuard guard_;
    Kind kind_;
    std::optional<Icon> icon_;
    bool swatch_ = false;
    bool compact_ = false;
    std::optional<QColor> swatchColor_;
};

} // namespace ui
