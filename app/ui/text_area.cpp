#include "ui/text_area.h"

#include "ui/field_frame.h"
#include "ui/scroll_bars.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

namespace ui {

namespace {
constexpr int kPadding = 9;
} // namespace

TextArea::TextArea(const QString& label, QWidget* parent)
    : LabelledField(label, parent)
    , edit_(new QPlainTextEdit(frame()))
{

    edit_->setFrameShape(QFrame::NoFrame);
    // See TextField: only the base is our own, so the text colour keeps following the theme.
    QPalette transparentBase = edit_->palette();
    transparentBase.setBrush(QPalette::Base, Qt::transparent);
    edit_->setPalette(transparentBase);
    edit_->viewport()->setAutoFillBackground(false);
    edit_->setTabChangesFocus(true);
    edit_->document()->setDocumentMargin(0);
    edit_->setAccessibleName(label);
    // Lines wrap at the field's width: a sideways bar only ever showed a stale layout's width
    // (words put back into a field that was narrower a moment before).
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleScrollBars(edit_);
    frame()->row()->setContentsMargins(12, kPadding, 4, kPadding);
    frame()->row()->addWidget(edit_, 1);
    frame()->setEditor(edit_);
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
        fitHeight();
        Q_EMIT textChanged();
    });
    fitHeight();
}

QString TextArea::text() const
{
    return edit_->toPlainText();
}

void TextArea::setText(const QString& text)
{
    edit_->setPlainText(text);
}

void TextArea::setPlaceholder(const QString& text)
{
    edit_->setPlaceholderText(text);
}

void TextArea::setLineRange(int minLines, int maxLines)
{
    minLines_ = std::max(1, minLines);
    maxLines_ = std::max(minLines_, maxLines);
    fitHeight();
}

bool TextArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && submitOnEnter_ && !(key->modifiers() & Qt::ShiftModifier)) {
            Q_EMIT submitted();
            return true;
        }
        if (enter && (key->modifiers() & Qt::ControlModifier)) {
            Q_EMIT submitted();
            return true;
        }
    }
    if (watched == edit_ && event->type() == QEvent::Resize)
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

void TextArea::fitHeight()
{
    // Count wrapped lines: the plain-text layout reports the document height in lines.
    int lines = 0;
    for (QTextBlock block = edit_->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    const int shown = std::clamp(lines, minLines_, maxLines_);
    const int lineHeight = edit_->fontMetrics().lineSpacing();
    const int height = shown * lineHeight + 2 * kPadding + 6;
    if (frame()->height() != height || frame()->minimumHeight() != height)
        frame()->setFixedHeight(height);
}

} // namespace ui
