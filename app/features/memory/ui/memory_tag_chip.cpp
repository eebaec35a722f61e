#include "features/memory/ui/memory_tag_chip.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace {
// The tag chip's side padding, both sides together.
constexpr int kPadding = 16;
} // namespace

MemoryTagChip::MemoryTagChip(const QString& tag, QWidget* parent)
    : ui::Chip(tag, ui::Chip::Kind::tag, parent)
    , tag_(tag)
{
    // The tooltip needs the hover the kit's tag chips pass through; presses still reach the card.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setToolTip(tag);
    setMaximumWidth(maxWidth);
    elide(maxWidth);
}

QSize MemoryTagChip::sizeHint() const
{
    const QFontMetrics fm(font());
    const int whole = kPadding + fm.horizontalAdvance(tag_);
    return { qMin(whole, maxWidth), ui::Chip::sizeHint().height() };
}

void MemoryTagChip::resizeEvent(QResizeEvent* event)
{
    ui::Chip::resizeEvent(event);
    elide(event->size().width());
}

void MemoryTagChip::elide(int width)
{
    const int room = qMax(0, qMin(width, maxWidth) - kPadding);
    const QString shown = QFontMetrics(font()).elidedText(tag_, Qt::ElideRight, room);
    if (shown != text())
        setText(shown);
}
