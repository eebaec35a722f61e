#pragma once

#include <QWidget>

namespace ui {
class Button;
class Chip;
class IconButton;
class TextArea;
} // namespace ui

// The composer under the chat: the thinking and web-search chips, the attachment buttons with
// the pending-file badge, the conversation settings button, and the text field with the send
// (or, while a reply streams, stop) button. Holds no state of its own: the chat screen passes
// the switches and counts in and reacts to the signals.
class ChatComposer : public QWidget {
    Q_OBJECT
public:
    explicit ChatComposer(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void clear();
    void focusField();

    void setThinking(bool on);
    void setWebSearch(bool on);
    void setSending(bool sending);
    void setPendingAttachments(int count);

    // For tests and the screen's key handling.
    ui::TextArea* field() const { return field_; }
    ui::Chip* thinkingChip() const { return thinking_; }
    ui::Chip* searchChip() const { return search_; }
    ui::IconButton* attachmentsButton() const { return browser_; }
    ui::IconButton* imageButton() const { return image_; }
    ui::IconButton* fileButton() const { return file_; }
    ui::IconButton* settingsButton() const { return settings_; }
    ui::Button* sendButton() const { return send_; }
    ui::Button* stopButton() const { return stop_; }

Q_SIGNALS:
    void toggleThinking();
    void toggleWebSearch();
    void addImage();
    void addFile();
    void openAttachments();
    void openSettings();
    void send();
    void stop();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // In a narrow pane the two switches drop their words (kept as tooltips) before the row
    // would cut them.
    void fitToolRow();

    ui::Chip* thinking_;
    ui::Chip* search_;
    ui::IconButton* image_;
    ui::IconButton* file_;
    ui::IconButton* browser_;
    ui::IconButton* settings_;
    ui::TextArea* field_;
    ui::Button* send_;
    ui::Button* stop_;
};
