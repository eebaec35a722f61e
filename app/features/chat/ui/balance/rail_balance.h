#pragma once

#include <QWidget>

namespace di {
class ProviderContainer;
}
namespace ui {
class Label;
}
class BalanceWatch;
class QAbstractButton;

// The DeepSeek balance at the foot of the navigation rail: "余额" over the amount (or "未配置",
// "重试", "…"), and "充值" below it where the edition offers top-ups. A click anywhere else
// asks for the balance again.
class RailBalance : public QWidget {
    Q_OBJECT
public:
    explicit RailBalance(di::ProviderContainer* container, QWidget* parent = nullptr);

    BalanceWatch* watch() const { return watch_; }
    ui::Label* valueLabel() const { return value_; }
    QAbstractButton* topUpButton() const { return topUp_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void update_();

    BalanceWatch* watch_;
    ui::Label* value_;
    QAbstractButton* topUp_ = nullptr;
    bool hovered_ = false;
};
