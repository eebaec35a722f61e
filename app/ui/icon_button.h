#pragma once

#include "ui/app_icon.h"
#include "ui/double_click_guard.h"

#include <QAbstractButton>

namespace ui {

// A square button showing one icon: ui::IconButton(Icon::close, "关闭"). The tooltip is the
// action's name (also read by screen readers). 32 px (28 px small) with an 18 px icon; when
// checkable, the checked state gets a soft primary background and a primary icon.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Size { normal, small };

    explicit IconButton(Icon icon, const QString& toolTip = {}, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    Icon icon() const { return icon_; }
    void setRole(ColorRole role);
    void setSize(Size size);
    void setBusy(bool busy);
    // A small count in the top-right corner (pending files); 0 hides it.
    void setBadge(int count);
    int badge() const { return badge_; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    DoubleClickGuard guard_;
    Icon icon_;
    ColorRole role_ = ColorRole::textSecondary;
    Size size_ = Size::normal;
    bool busy_ = false;
    int badge_ = 0;
    int angle_ = 0;
    class QTimer* spin_;
};

} // namespace ui
