#pragma once

#include "data/models/search_group.h"

#include <QWidget>

namespace ui {
class Button;
}

// One conversation of the search results. With hits: a header that opens and closes the card
// and, while open, one hit at a time with its time, position, snippet and the buttons
// "上一条", "下一条" and "跳转". Without hits (a title match): one row that opens the conversation.
class SearchGroupCard : public QWidget {
    Q_OBJECT
public:
    // `cursor` is the stored one; the card clamps it to its hits.
    SearchGroupCard(const SearchGroup& group, bool open, int cursor, QWidget* parent = nullptr);

    const QString& conversationId() const { return conversationId_; }
    int shownIndex() const { return shown_; }
    ui::Button* previousButton() const { return previous_; }
    ui::Button* nextButton() const { return next_; }
    ui::Button* jumpButton() const { return jump_; }
    QWidget* header() const { return header_; }

    // "MM-dd HH:mm" in local time.
    static QString timeText(const QDateTime& at);

Q_SIGNALS:
    void toggleRequested();
    void nextRequested();
    void previousRequested();
    // An empty message id opens the conversation without a target.
    void jumpRequested(const QString& conversationId, const QString& messageId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString conversationId_;
    int shown_ = -1;
    QWidget* header_ = nullptr;
    ui::Button* previous_ = nullptr;
    ui::Button* next_ = nullptr;
    ui::Button* jump_ = nullptr;
};
