#pragma once

#include "features/chat/ui/bubble/speaker_header.h"
#include "features/chat/ui/bubble/text_block.h"

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

// The provisional bubble of a reply that is still arriving: the tail of the reasoning so far,
// the answer so far as plain text, and a blinking cursor after it. Re-laid out when a new piece
// arrives (the list coalesces pieces to one layout per frame).
class StreamingLayout {
public:
    StreamingLayout();

    void setContent(
        const QString& thinkingPreview, const QString& answer, const std::optional<QString>& fontFamily);
    const QString& thinkingPreview() const { return thinking_; }
    const QString& answer() const { return answer_; }
    // Who is answering (a group member), drawn as the stored bubble's header; none draws no
    // header line.
    void setHeader(std::optional<SpeakerHeader> header);
    const std::optional<SpeakerHeader>& header() const { return header_; }
    // The preview as shown: "…" and the last 300 characters of a longer one.
    static QString previewTail(const QString& thinkingPreview);

    qreal layout(qreal width);
    qreal height() const { return height_; }
    QRectF bubbleRect() const { return bubble_; }
    QRectF cursorRect() const { return cursor_; }
    // The header line (avatar and name), empty without a header.
    QRectF headerRect() const { return headerRect_; }
    // `cursorOpacity` 0..1 follows the blink.
    // `clip` (row coordinates) limits the work to what is exposed; empty paints everything.
    void paint(QPainter* painter, QPointF origin, qreal cursorOpacity, const QRectF& clip = QRectF()) const;

    static constexpr qreal kMaxWidth = 620;

private:
    QString thinking_;
    QString answer_;
    std::optional<QString> family_;
    std::optional<SpeakerHeader> header_;
    TextBlock label_;
    TextBlock preview_;
    // The answer in paragraphs: a new piece re-lays out only the paragraph it lands in.
    std::vector<TextBlock> paragraphs_;
    std::vector<qreal> paragraphTops_;
    QFont bodyFont_;
    bool dirty_ = true;
    qreal width_ = -1;
    qreal height_ = 0;
    QRectF bubble_;
    QRectF headerRect_;
    QRectF thinkingTitle_;
    QRectF previewRect_;
    qreal dividerY_ = 0;
    QRectF bodyRect_;
    QRectF cursor_;
};
