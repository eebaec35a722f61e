#pragma once

#include "ui/app_icon.h"
#include "ui/double_click_guard.h"

#include <QAbstractButton>
#include <optional>

class QTimer;

namespace ui {

// The app's push button: ui::Button("保存", Button::Kind::filled). Radius 10, 36 px tall (28 in
// the small size), optional leading icon, hover/press states and a keyboard focus ring.
//   filled   - the one main action of a view (primary colour)
//   danger   - the confirm button of a destructive action
//   tonal    - a secondary action that should still stand out (soft primary)
//   outlined - a neutral secondary action ("取消" in dialogs)
//   text     - a low-key action inside text or a strip ("去设置", "撤销压缩")
// setBusy(true) shows a spinner instead of the icon and disables the button.
class Button : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { filled, danger, tonal, outlined, text };
    enum class Size { normal, small };

    explicit Button(const QString& text = {}, Kind kind = Kind::filled, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    void setSize(Size size);
    void setIcon(Icon icon);
    void clearIcon();
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // A fixed text colour for text and outlined buttons on fixed-colour surfaces (the amber strip).
    void setTint(const QColor& tint);
    // A text colour role for text and outlined buttons (a quiet "不同意" in the secondary text
    // colour); read at paint time, so it follows the theme.
    void setTintRole(ColorRole role);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Whether the present width shows the whole text, not cut with "…".
    bool showsWholeText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    DoubleClickGuard guard_;
    Kind kind_;
    Size size_ = Size::normal;
    std::optional<Icon> icon_;
    bool busy_ = false;
    QColor tint_;
    std::optional<ColorRole> tintRole_;
    bool enabledBeforeBusy_ = true;
    int angle_ = 0;
    QTimer* spin_;
};

} // namespace ui
