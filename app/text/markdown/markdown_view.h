#pragma once

#include "text/markdown/markdown_document.h"
#include "text/markdown/markdown_style.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// Shows model output: the answer in a message bubble, the text of a reasoning block. Our own
// line-based renderer of code, formulas, rules, headings, tables, quotes, lists and paragraphs,
// with bold, emphasis, strike-through, highlight, inline code, links, citation chips and inline
// formulas inside text. Holds no state of its own beyond its inputs; code is selectable, wide
// tables and formulas scroll sideways, and a tapped citation chip calls `onCitationTap`.
class MarkdownView : public QWidget {
    Q_OBJECT
public:
    using CitationTap = std::function<void(qint64)>;

    explicit MarkdownView(QWidget* parent = nullptr);
    MarkdownView(const QString& content, const MarkdownStyle& baseStyle, CitationTap onCitationTap = {},
        QWidget* parent = nullptr);
    ~MarkdownView() override;

    QString content() const { return content_; }
    void setContent(const QString& content);
    MarkdownStyle baseStyle() const { return baseStyle_; }
    void setBaseStyle(const MarkdownStyle& style);
    void setOnCitationTap(CitationTap onCitationTap);
    bool hasCitationTap() const { return bool(onCitationTap_); }

    // The laid-out content (built on first use, rebuilt when the palette has changed).
    MarkdownDocument& document() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The code text selected by the user, if any.
    QString selectedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void copySelection() const;
    void selectAllCode(int block);
    void updateCursor(QPointF pos);

    QString content_;
    MarkdownStyle baseStyle_;
    CitationTap onCitationTap_;
    mutable std::unique_ptr<MarkdownDocument> document_;

    enum class Drag { none, chip, select, pan };
    Drag drag_ = Drag::none;
    qint64 pressedCitation_ = 0;
    int dragBlock_ = -1;
    int selectAnchor_ = 0;
    QPointF lastPos_;
};
