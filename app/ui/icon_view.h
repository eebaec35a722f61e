#pragma once

#include "ui/app_icon.h"

#include <QWidget>

namespace ui {

// A lone icon (no click): ui::IconView(Icon::info, ColorRole::primary, 20). The colour role is
// read at paint time, so it follows the theme.
class IconView : public QWidget {
    Q_OBJECT
public:
    explicit IconView(
        Icon icon, ColorRole role = ColorRole::textSecondary, int size = 18, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    void setRole(ColorRole role);
    // A fixed colour instead of a role (the amber strip keeps its own colours).
    void setFixedColor(const QColor& color);
    Icon icon() const { return icon_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon icon_;
    ColorRole role_;
    QColor fixed_;
    int size_;
};

} // namespace ui
