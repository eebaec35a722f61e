#pragma once

#include <QWidget>

namespace ui {
class Button;
class IconButton;
class Label;
} // namespace ui

// The strip along the bottom of the message area while messages are selected: close, the
// count, select all, copy and delete of the selection. It only reports taps; the chat screen
// acts on them.
class ChatMultiSelectBar : public QWidget {
    Q_OBJECT
public:
    explicit ChatMultiSelectBar(QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return count_; }
    QString countText() const;

    ui::IconButton* closeButton() const { return close_; }
    ui::Button* selectAllButton() const { return selectAll_; }
    ui::IconButton* copyButton() const { return copy_; }
    ui::IconButton* deleteButton() const { return delete_; }

Q_SIGNALS:
    void cancelRequested();
    void selectAllRequested();
    void copyRequested();
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_ = 0;
    ui::IconButton* close_;
    ui::Label* label_;
    ui::Button* selectAll_;
    ui::IconButton* copy_;
    ui::IconButton* delete_;
};
