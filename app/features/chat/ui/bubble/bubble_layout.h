#pragma once

#include "data/models/chat_message.h"
#include "features/chat/ui/bubble/bubble_content.h"
#include "features/chat/ui/bubble/bubble_hit.h"
#include "features/chat/ui/bubble/speaker_header.h"
#include "features/chat/ui/bubble/text_block.h"
#include "text/markdown/markdown_document.h"

#include "theme/app_palette.h"

#include <QHash>
#include <QRectF>
#include <QStringList>

#include <array>

#include <memory>
#include <optional>
#include <vector>

class QPainter;

// Everything a message bubble shows besides the message itself.
struct BubbleOptions {
    std::optional<QString> fontFamily;
    bool isGroup = false;
    QStringList memberIds;
    QHash<QString, QString> memberTitles;
    IdentityProfile profile;
    bool selected = false;
    bool selectionMode = false;
    bool canRecall = false;
    bool canReport = false;
    bool thinkingExpanded = false;

    bool operator==(const BubbleOptions&) const = default;
};

// One stored message as a row of the chat list, laid out once per width and painted directly
// by the list: header, reasoning block, attachments, body, citations and footer. Holds no widget;
// the list keeps one per message of its window and hit-tests it for the actions.
class BubbleLayout {
public:
    BubbleLayout(ChatMessage message, BubbleOptions options);
    ~BubbleLayout();

    const ChatMessage& message() const { return message_; }
    const BubbleOptions& options() const { return options_; }
    const BubbleContent& content() const { return content_; }
    const SpeakerHeader& header() const { return header_; }
    bool isUser() const { return message_.role() == MessageRole::user; }

    // Lays the row out for a list `width` wide and returns the row's height; a row that has
    // released its text builds it again.
    qreal layout(qreal width);
    // The row's height at `width`, leaving a row that holds no laid-out text without any: rows
    // far from the viewport only need their heights. The last few widths are remembered.
    qreal measure(qreal width);
    // Lets go of the laid-out text (documents and text blocks). Height and geometry stay, and
    // layout() at the same width builds the same text again.
    void releaseText();
    bool holdsText() const { return holdsText_; }
    qreal height() const { return height_; }
    // The bubble's rectangle in row coordinates.
    QRectF bubbleRect() const { return bubble_; }
    // Whether a palette change made the laid-out colours stale.
    bool isStale() const;

    // Paints the row with its top-left at `origin`.
    void paint(QPainter* painter, QPointF origin, const QDateTime& now) const;
    BubbleHit hitTest(QPointF pos) const;

    // Plain-text selection of the body (user and system messages; assistant bodies copy whole).
    QRectF bodyRect() const { return body_; }
    int bodyPositionAt(QPointF pos) const;
    void setBodySelection(int from, int to);
    QString bodyText() const;

    // The file attachments and images, in the order hit indexes use.
    QList<MessageAttachment> images() const;
    QList<MessageAttachment> files() const;

    // Sizes the list relies on.
    static constexpr qreal kRowMarginX = 16;
    static constexpr qreal kRowMarginY = 8;

private:
    struct Action {
        BubbleHit::Kind kind;
        QRectF rect;
    };

    QColor textColor() const;
    QColor secondaryColor() const;
    QColor actionColor() const;
    QColor labelColor() const;
    QStringList bodyFamilies() const;

    ChatMessage message_;
    BubbleOptions options_;
    BubbleContent content_;
    SpeakerHeader header_;
    QList<MessageAttachment> images_;
    QList<MessageAttachment> files_;

    std::unique_ptr<MarkdownDocument> markdown_;
    std::unique_ptr<MarkdownDocument> thinkingDoc_;
    TextBlock plain_;
    TextBlock label_;
    std::vector<TextBlock> citationTitles_;
    std::vector<TextBlock> citationSnippets_;

    bool holdsText_ = false;
    // What the body shows as text, kept when the documents go (selection and copy read it).
    std::optional<QString> markdownText_;
    int selFrom_ = 0;
    int selTo_ = 0;
    struct WidthHeight {
        qreal width = -1;
        qreal height = 0;
    };
    std::array<WidthHeight, 4> heights_ {};
    int nextHeight_ = 0;

    qreal laidWidth_ = -1;
    qreal height_ = 0;
    QRectF bubble_;
    QRectF headerRect_;
    QRectF thinking_;
    QRectF thinkingTitle_;
    std::vector<QRectF> imageRects_;
    std::vector<QRectF> fileRects_;
    QRectF body_;
    QRectF citationsTop_;
    std::vector<QRectF> citationRows_;
    QRectF footer_;
    std::vector<Action> actions_;
    QRectF selectMark_;
    AppPalette palette_;
};
