#pragma once

#include "ui/app_icon.h"
#include "ui/double_click_guard.h"

#include <QWidget>
#include <optional>

class QHBoxLayout;

namespace ui {

class IconView;
class Label;

// One row of a settings list or menu-like list: leading icon, title, optional subtitle and a
// trailing widget (a switch, a chip, a value):
//   auto* row = new ui::ListRow(Icon::compress, "上下文压缩", "折叠旧对话压缩上下文");
//   row->setClickable(true);                 // hover, focus, chevron, clicked()
//   row->setTrailing(new ui::ToggleSwitch);  // a switch row instead
// At least 48 px tall; the title and subtitle wrap rather than clip.
class ListRow : public QWidget {
    Q_OBJECT
public:
    explicit ListRow(std::optional<Icon> icon, const QString& title, const QString& subtitle = {},
        QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    void setTrailing(QWidget* widget);
    // Clickable rows show hover and press states, take keyboard focus and get a chevron
    // unless a trailing widget is set.
    void setClickable(bool clickable);
    void setIconRole(ColorRole role);
    Label* titleLabel() const { return title_; }
    Label* subtitleLabel() const { return subtitle_; }

Q_SIGNALS:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DoubleClickGuard guard_;
    void updateChevron();

    QHBoxLayout* row_;
    IconView* icon_ = nullptr;
    Label* title_;
    Label* subtitle_;
    QWidget* trailing_ = nullptr;
    IconView* chevron_;
    bool clickable_ = false;
    bool pressed_ = false;
};

} // namespace ui
