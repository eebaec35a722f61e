#pragma once

#include "features/chat/ui/bubble/bubble_hit.h"
#include "features/chat/ui/bubble/bubble_layout.h"
#include "features/chat/ui/bubble/streaming_layout.h"
#include "features/chat/ui/list/message_list_model.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

// The chat's message list: a scroll area that lays out and paints only the rows of its model
// (the render window), keeping one cached BubbleLayout per message so that a change re-lays out
// only what changed. Pieces of a streaming reply are coalesced into at most one layout per frame.
// Every action on a bubble is a signal; the chat screen decides what happens.
class MessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using OptionsFor = std::function<BubbleOptions(const ChatMessage&)>;

    explicit MessageListView(QWidget* parent = nullptr);
    ~MessageListView() override;

    void setModel(MessageListModel* model);
    MessageListModel* model() const { return model_; }
    // Called for each message row when its layout is (re)built.
    void setOptionsFor(OptionsFor optionsFor);
    // Drops every cached layout (fonts, identities or the selection changed).
    void refreshBubbles();
    void setStreamingFont(std::optional<QString> family);
    // The header of the provisional bubble (who answers in a group), none for no header line.
    void setStreamingHeader(std::optional<SpeakerHeader> header);
    void setLoadingOlder(bool loading);
    // While messages are selected: a range divider under every message row.
    void setRangeDividers(bool shown);
    bool rangeDividers() const { return rangeDividers_; }
    // The centre of the range divider under a message, in viewport coordinates (tests).
    std::optional<QPoint> dividerPointOf(const QString& messageId) const;

    // Scrolling.
    int scrollOffset() const;
    int maxScroll() const;
    void setScrollOffset(int offset);
    // Animates to the end (250 ms, ease out); an animation already running is retargeted.
    void animateToEnd();
    // Jumps to the end without animation.
    void jumpToEnd();
    // After the next frame's layout of the streaming reply, jumps to the end.
    void followStream();
    // Brings a message's row to 30 % of the viewport height in 300 ms; false when it has no row.
    bool revealMessage(const QString& id);
    // Lays out whatever is pending now (tests and the benchmark call it instead of waiting a frame).
    void flushLayout();

    // Row geometry, for tests.
    int rowTop(int row) const;
    int rowHeight(int row) const;
    const BubbleLayout* bubbleAt(int row) const;
    const StreamingLayout& streamingLayout() const { return streaming_; }
    // Where the provisional bubble's row is in the viewport (empty without one).
    QRect streamingRowRect() const;
    bool thinkingExpanded(const QString& id) const { return expanded_.contains(id); }
    // Text selected with the mouse across messages, as copy puts it on the clipboard.
    QString selectedText() const;
    void selectAllText();
    // Layouts built since the view was created (the benchmark counts re-layouts).
    int layoutCount() const { return layoutCount_; }

    // Clicks a point of the viewport as a mouse would (tests).
    void clickAt(QPoint viewportPos, Qt::MouseButton button = Qt::LeftButton);
    // The centre of a bubble part of a message row, in viewport coordinates.
    std::optional<QPoint> pointOf(const QString& messageId, BubbleHit::Kind kind, int index = -1) const;

Q_SIGNALS:
    void loadMoreRequested();
    void foldToggleRequested();
    void copyRequested(const ChatMessage& message);
    void recallRequested(const ChatMessage& message);
    void deleteRequested(const ChatMessage& message);
    void anchorToggleRequested(const ChatMessage& message);
    void reportRequested(const ChatMessage& message);
    void selectRequested(const ChatMessage& message);
    // The range divider under a message was tapped.
    void rangeDividerTapped(const ChatMessage& message);
    void identityEditRequested(const QString& kind);
    void attachmentRequested(const MessageAttachment& attachment);
    void citationRequested(const QString& url);
    // The scroll offset changed (also by the program).
    void scrolled(int offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        MessageListModel::RowKind kind = MessageListModel::RowKind::message;
        std::shared_ptr<BubbleLayout> bubble;
        int top = 0;
        int height = 0;
    };

    void rebuildRows();
    void relayoutAll();
    void placeRows();
    void scheduleFrame();
    void onFrame();
    int rowAtY(int contentY) const;
    int contentWidth() const;
    std::shared_ptr<BubbleLayout> layoutFor(const ChatMessage& message);
    // Rows in view hold their laid-out text, rows a little beyond keep it, the rest let it go.
    void keepTextNearViewport();
    // The bubble of a message row with its text laid out (rebuilt when it had been let go).
    BubbleLayout* textBubble(int row) const;
    void activate(int row, const BubbleHit& hit, Qt::MouseButton button);
    void paintLoadMore(QPainter& p, const QRect& r) const;
    void paintFoldBanner(QPainter& p, const QRect& r) const;
    QRectF foldButtonRect(const QRect& row) const;
    qreal cursorOpacity() const;
    void updateCursor();
    void applySelection();
    bool inRangeDivider(int row, int contentY) const;

    QPointer<MessageListModel> model_;
    OptionsFor optionsFor_;
    std::vector<Row> rows_;
    // The rows whose bubbles hold laid-out text: a few screens' worth, whatever the window.
    mutable std::vector<int> textRows_;
    QHash<QString, std::shared_ptr<BubbleLayout>> cache_;
    QSet<QString> expanded_;
    StreamingLayout streaming_;
    std::optional<QString> streamingFamily_;
    bool streamingDirty_ = false;
    bool followPending_ = false;
    bool loadingOlder_ = false;
    bool rangeDividers_ = false;
    int dividerPressRow_ = -1;
    int contentHeight_ = 0;
    int layoutCount_ = 0;
    QTimer frame_;
    QTimer blink_;
    QElapsedTimer blinkClock_;
    QVariantAnimation* animation_ = nullptr;

    // Mouse state.
    int pressRow_ = -1;
    BubbleHit pressHit_;
    QPoint pressPos_;
    bool selecting_ = false;
    struct TextPoint {
        int row = -1;
        int pos = 0;
    };
    TextPoint selAnchor_;
    TextPoint selFocus_;
};
