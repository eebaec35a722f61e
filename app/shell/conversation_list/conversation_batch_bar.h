#pragma once

#include <QWidget>

namespace ui {
class Button;
class Label;
} // namespace ui

// The bar under the conversation list in multi-select mode: "全选", "取消多选" and the count
// "已选 N 项" on the first line; "导出所选" and "删除所选" side by side on the second.
class ConversationBatchBar : public QWidget {
    Q_OBJECT
public:
    explicit ConversationBatchBar(QWidget* parent = nullptr);

    void setCount(int count);
    // While "导出所选" or "删除所选" runs, the other waits and the selection stays as it is.
    void setWaiting(bool waiting);
    QString countText() const;

    ui::Button* selectAllButton() const { return selectAll_; }
    ui::Button* cancelButton() const { return cancel_; }
    ui::Button* exportButton() const { return export_; }
    ui::Button* deleteButton() const { return delete_; }

Q_SIGNALS:
    void selectAllRequested();
    void cancelRequested();
    void exportRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    ui::Button* selectAll_;
    ui::Button* cancel_;
    ui::Label* count_;
    ui::Button* export_;
    ui::Button* delete_;
    int countShown_ = 0;
    bool waiting_ = false;
};
