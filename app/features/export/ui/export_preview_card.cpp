/*
 * Shows a shortened text in a read-only editor whose height follows its wrapped lines up to a cap.
 * setText shortens through previewOf and then fits the height; a resize or a new document size
 * fits it again, because wrapping depends on the width.
 */
#include "features/export/ui/export_preview_card.h"

#include "ui/scroll_bars.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPadding = 12;

QFont previewFont()
{
    QFont font;
    // Consolas where it exists; Chinese text falls back to the CJK monospace face.
    font.setFamilies({ QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
        QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("monospace") });
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Normal);
    font.setPixelSize(12);
    return font;
}

} // namespace

ExportPreviewCard::ExportPreviewCard(QWidget* parent)
    : ui::Card(parent)
    , edit_(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("ExportPreviewCard"));
    setTone(ui::Card::Tone::sunken);
    column()->setContentsMargins(kPadding, kPadding, 4, kPadding);
    edit_->setObjectName(QStringLiteral("ExportPreviewText"));
    edit_->setReadOnly(true);
    edit_->setFrameShape(QFrame::NoFrame);
    edit_->setFont(previewFont());
    edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit_->document()->setDocumentMargin(0);
    // A transparent base and an unfilled viewport let the card's own tone show behind the text.
    QPalette transparentBase = edit_->palette();
    transparentBase.setBrush(QPalette::Base, Qt::transparent);
    edit_->setPalette(transparentBase);
    edit_->viewport()->setAutoFillBackground(false);
    ui::styleScrollBars(edit_);
    column()->addWidget(edit_);
    // Wrapping changes with the width: the height follows the laid-out lines.
    connect(edit_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
        [this] { fitHeight(); });
    // Puts the placeholder for empty text in place, so the box is not blank before the first real
    // text.
    setText(QString());
}

QString ExportPreviewCard::previewOf(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("（暂无内容）");
    if (text.size() <= kMaxChars)
        return text;
    // For 601 units or more the cut falls after unit 600. If unit 599, counted from zero, is a
    // high surrogate, its other half lies beyond the cut, so 599 units are kept.
    qsizetype cut = kMaxChars;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("\n…");
}

void ExportPreviewCard::setText(const QString& text)
{
    const QString shown = previewOf(text);
    // Setting the same text again would drop the user's selection and scroll position.
    if (edit_->toPlainText() == shown)
        return;
    edit_->setPlainText(shown);
    fitHeight();
}

QString ExportPreviewCard::shownText() const
{
    return edit_->toPlainText();
}

void ExportPreviewCard::resizeEvent(QResizeEvent* event)
{
    ui::Card::resizeEvent(event);
    fitHeight();
}

void ExportPreviewCard::fitHeight()
{
    // The plain-text layout counts wrapped lines; the box grows with them up to its cap.
    int lines = 0;
    // A block without laid-out lines still counts as one line, so an early call does not shrink
    // the box to nothing.
    for (QTextBlock block = edit_->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    const int content = lines * edit_->fontMetrics().lineSpacing() + 4;
    // The cap leaves room for both paddings: 200 - 24 = 176. At a line spacing of 15, three lines
    // give 49, while twenty give 304 and are held at 176.
    const int height = std::min(content, kMaxHeight - 2 * kPadding);
    // Resizing leads back here through resizeEvent, so an unchanged height is left alone.
    if (edit_->height() != height || edit_->minimumHeight() != height)
        edit_->setFixedHeight(height);
}
