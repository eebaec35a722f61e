#pragma once

#include "features/compliance/ui/legal_markdown.h"

#include <QLabel>
#include <QWidget>

class QVBoxLayout;

// Shows a legal text (the agreement, the privacy policy) block by block, top to bottom:
// headings in the primary text colour, body text at 12 px with 150 % line height in the
// secondary colour, bold runs in the primary colour, quotes in a soft primary box, bullet
// lists and dividers. Model output uses MarkdownView instead; this one knows only the few
// forms the legal texts use.
class LegalMarkdownBody : public QWidget {
    Q_OBJECT
public:
    explicit LegalMarkdownBody(const QString& source = {}, QWidget* parent = nullptr);

    void setSource(const QString& source);
    QString source() const { return source_; }
    const std::vector<LegalBlock>& blocks() const { return blocks_; }
    // Whether every block has its widget yet: the first screenful is built at once, the rest
    // after the body's first paint (see setSource).
    bool isComplete() const { return built_ == blocks_.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Builds the blocks still missing.
    void completeNow();
    void addBlock(const LegalBlock& block);

    QWidget* heading(const LegalBlock& block);
    QWidget* paragraph(const LegalBlock& block);
    QWidget* quote(const LegalBlock& block);
    QWidget* list(const LegalBlock& block);
    QWidget* divider();

    QString source_;
    std::vector<LegalBlock> blocks_;
    // Blocks that have their widget, from the top.
    std::size_t built_ = 0;
    QVBoxLayout* column_;
};

// One block's text with its bold runs; rebuilt on a theme change so the colours follow.
class LegalTextLabel : public QLabel {
    Q_OBJECT
public:
    LegalTextLabel(const QString& text, qreal pixelSize, bool heading, QWidget* parent = nullptr);

    QString plainText() const { return text_; }
    qreal pixelSize() const { return pixelSize_; }
    bool isHeading() const { return heading_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    QString text_;
    qreal pixelSize_;
    bool heading_;
    bool rebuilding_ = false;
};
