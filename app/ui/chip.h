#pragma once

#include "ui/app_icon.h"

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
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { filter, action, tag, toggle };

    explicit Chip(const QString& text, Kind kind = Kind::filter, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    // A dot of `color`; without a colour, a dot with a gradient.
    void setSwatch(std::optional<QColor> color);
    Kind kind() const { return kind_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    Kind kind_;
    std::optional<Icon> icon_;
    bool swatch_ = false;
    std::optional<QColor> swatchColor_;
};

} // namespace ui
