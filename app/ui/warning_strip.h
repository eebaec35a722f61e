#pragma once

#include "ui/app_icon.h"

#include <QWidget>

class QHBoxLayout;

namespace ui {

class Label;
class IconView;
class Button;

// The amber strip for warnings that block something or need a decision (the missing API key,
// the sync conflicts). Its colours are the warning roles (the fixed amber set in the light
// palette, a deep amber in the dark one):
//   auto* hint = new ui::WarningStrip(Icon::keyOff, "尚未配置 DeepSeek API Key，消息无法发送");
//   hint->setAction("去设置");            // a text button at the right; actionTriggered()
//   banner->setClickable(true);          // the whole strip is a button with a chevron; clicked()
class WarningStrip : public QWidget {
    Q_OBJECT
public:
    explicit WarningStrip(Icon icon, const QString& message, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    QString message() const;
    void setAction(const QString& text);
    void setClickable(bool clickable);
    // Rounded corners for a strip that floats inside a column (0 for a full-width edge strip).
    void setRadius(int radius);

Q_SIGNALS:
    void actionTriggered();
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QHBoxLayout* row_;
    IconView* icon_;
    Label* label_;
    QWidget* action_ = nullptr;
    IconView* chevron_;
    bool clickable_ = false;
    int radius_ = 0;
};

} // namespace ui
