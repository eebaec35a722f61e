#include "features/compliance/ui/legal_markdown_body.h"

#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/kit_paint.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace {

constexpr qreal kBodySize = 12;
// Enough blocks to fill the agreement dialog's first screen.
constexpr std::size_t kFirstBlocks = 10;
// A body that is never painted still gets its whole text.
constexpr std::chrono::milliseconds kRestAtTheLatest { 300 };

QFont legalFont(const QFont& base, qreal pixelSize, bool bold)
{
    QFont font = base;
    // Half pixels (the smallest heading) only exist as point sizes; 0.75 pt per logical pixel.
    if (qFuzzyCompare(pixelSize, qRound(pixelSize)))
        font.setPixelSize(qRound(pixelSize));
    else
        font.setPointSizeF(pixelSize * 0.75);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

// A rounded box in the soft primary colour with a faint primary border.
class QuoteBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::withAlpha(ui::color(ui::ColorRole::primary), 0.3), 1));
        painter.setBrush(ui::color(ui::ColorRole::primarySoft));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

QWidget* spaced(QWidget* content, int above, int below)
{
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, above, 0, below);
    column->setSpacing(0);
    column->addWidget(content);
    return holder;
}

} // namespace

LegalTextLabel::LegalTextLabel(const QString& text, qreal pixelSize, bool heading, QWidget* parent)
    : QLabel(parent)
    , text_(text)
    , pixelSize_(pixelSize)
    , heading_(heading)
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // The height comes from the width (heightForWidth). A "Minimum" vertical policy made each
    // paragraph's minimum its height at the narrow width of its size hint, and the page summed
    // those: screens of empty space below the text.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    rebuild();
}

void LegalTextLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
}

void LegalTextLabel::rebuild()
{
    if (rebuilding_)
        return;
    rebuilding_ = true;
    const QColor strong = ui::color(ui::ColorRole::textPrimary);
    const QColor base = heading_ ? strong : ui::color(ui::ColorRole::textSecondary);
    QPalette p = palette();
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        p.setColor(group, QPalette::WindowText, base);
    setPalette(p);
    setFont(legalFont(font(), pixelSize_, heading_));

    QString html;
    for (const LegalSpan& span : legalRichSpans(text_)) {
        const QString escaped = span.text.toHtmlEscaped();
        if (span.bold)
            html += QStringLiteral("<span style=\"font-weight:700; color:%1\">%2</span>")
                        .arg(strong.name(QColor::HexRgb), escaped);
        else
            html += escaped;
    }
    const QString lineHeight = heading_ ? QString() : QStringLiteral(" style=\"line-height:150%\"");
    setText(QStringLiteral("<p%1>%2</p>").arg(lineHeight, html));
    rebuilding_ = false;
}

LegalMarkdownBody::LegalMarkdownBody(const QString& source, QWidget* parent)
    : QWidget(parent)
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    setSource(source);
}

void LegalMarkdownBody::setSource(const QString& source)
{
    source_ = source;
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    blocks_ = parseLegalMarkdown(source);
    built_ = 0;
    // A legal text runs to dozens of blocks, each a rich-text label to shape and measure; the
    // agreement shows on a fresh start, so only what fills the first screen is built before
    // that screen is drawn. The rest follows once the body has painted (or soon anyway).
    const std::size_t first = std::min(blocks_.size(), kFirstBlocks);
    while (built_ < first)
        addBlock(blocks_[built_++]);
    // Completing is idempotent, so a timer left from an earlier source only finishes this one.
    if (!isComplete())
        QTimer::singleShot(kRestAtTheLatest, this, &LegalMarkdownBody::completeNow);
    updateGeometry();
}

void LegalMarkdownBody::completeNow()
{
    if (isComplete())
        return;
    while (built_ < blocks_.size())
        addBlock(blocks_[built_++]);
    updateGeometry();
}

void LegalMarkdownBody::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!isComplete())
        QTimer::singleShot(0, this, &LegalMarkdownBody::completeNow);
}

void LegalMarkdownBody::addBlock(const LegalBlock& block)
{
    switch (block.kind) {
    case LegalBlock::Kind::heading:
        column_->addWidget(heading(block));
        break;
    case LegalBlock::Kind::paragraph:
        column_->addWidget(paragraph(block));
        break;
    case LegalBlock::Kind::quote:
        column_->addWidget(quote(block));
        break;
    case LegalBlock::Kind::list:
        column_->addWidget(list(block));
        break;
    case LegalBlock::Kind::divider:
        column_->addWidget(divider());
        break;
    }
}

QWidget* LegalMarkdownBody::heading(const LegalBlock& block)
{
    return spaced(new LegalTextLabel(block.text, legalHeadingSize(block.level), true), 12, 5);
}

QWidget* LegalMarkdownBody::paragraph(const LegalBlock& block)
{
    return spaced(new LegalTextLabel(block.text, kBodySize, false), 0, 8);
}

QWidget* LegalMarkdownBody::quote(const LegalBlock& block)
{
    auto* box = new QuoteBox;
    box->setObjectName(QStringLiteral("LegalQuote"));
    auto* inside = new QVBoxLayout(box);
    inside->setContentsMargins(12, 8, 12, 8);
    inside->addWidget(new LegalTextLabel(block.text, kBodySize, false));
    return spaced(box, 0, 8);
}

QWidget* LegalMarkdownBody::list(const LegalBlock& block)
{
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    // 4 below each item, 8 more below the list.
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(4);
    for (const QString& item : block.items) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* bullet = new LegalTextLabel(QStringLiteral("• "), kBodySize, false);
        bullet->setWordWrap(false);
        bullet->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        bullet->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(new LegalTextLabel(item, kBodySize, false), 1);
        column->addLayout(row);
    }
    return holder;
}

QWidget* LegalMarkdownBody::divider()
{
    return spaced(new ui::Divider, 8, 8);
}
