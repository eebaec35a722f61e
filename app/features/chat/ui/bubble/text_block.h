#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <QTextLayout>

#include <memory>

class QPainter;

// Plain text laid out in lines of a fixed height (font size times the line height), wrapped
// at a width, optionally cut after a number of lines with an ellipsis. The bubbles paint their
// non-Markdown text with it; layout results are cached until the width changes.
class TextBlock {
public:
    TextBlock() = default;
    TextBlock(QString text, QFont font, qreal lineHeight, int maxLines = 0);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    const QFont& font() const { return font_; }

    // Lays out at `width` and returns the height.
    qreal layout(qreal width);
    qreal height() const { return height_; }
    // The widest line when nothing wraps.
    qreal naturalWidth() const;
    // Where the text ends: the right end of its last line, relative to the block's top-left.
    QPointF endPoint() const;
    qreal lineBox() const;
    int lineCount() const { return lines_; }

    void paint(QPainter* painter, QPointF origin, const QColor& color) const;
    // The character position under a point (block coordinates), clamped to the text.
    int positionAt(QPointF pos) const;
    // Highlights [from, to) behind the text while painting.
    void setSelection(int from, int to);

private:
    QString text_;
    QString shown_;
    QFont font_;
    qreal lineHeight_ = 1.0;
    int maxLines_ = 0;
    std::unique_ptr<QTextLayout> layout_;
    qreal width_ = -1;
    qreal height_ = 0;
    int lines_ = 0;
    int selFrom_ = 0;
    int selTo_ = 0;
};
