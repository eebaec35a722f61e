#include "support/text_fit.h"

#include "ui/button.h"
#include "ui/chip.h"
#include "ui/label.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

namespace {

QString describe(const QWidget* w)
{
    return QStringLiteral("%1 %2x%3")
        .arg(QString::fromLatin1(w->metaObject()->className()))
        .arg(w->width())
        .arg(w->height());
}

// What is wrong with the text of `w` itself, or an empty text.
QString ownFault(QWidget* w)
{
    if (auto* label = qobject_cast<ui::Label*>(w)) {
        const QFontMetrics fm(label->font());
        const int width = label->contentsRect().width();
        for (const QString& line : label->shownLines()) {
            if (fm.horizontalAdvance(line) > width + 1)
                return QStringLiteral("a line wider than its label: ") + line;
        }
        if (label->breaksAWord())
            return QStringLiteral("a word broken across lines: ")
                + label->shownLines().join(QLatin1Char('|'));
        // QLabel measures wrapped CJK text by the fallback face's line height, one pixel above
        // the line spacing the rows are laid out with; that pixel holds no ink.
        if (label->wordWrap() && label->height() + 1 < label->heightForWidth(label->width()))
            return QStringLiteral("lines cut off below (%1 of %2 px)")
                .arg(label->height())
                .arg(label->heightForWidth(label->width()));
        return {};
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
            return {};
        const int width = label->contentsRect().width();
        if (!label->wordWrap()) {
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                if (label->fontMetrics().horizontalAdvance(line) > width + 1)
                    return QStringLiteral("wider than its label");
        } else if (label->height() + 1 < label->heightForWidth(label->width())) {
            return QStringLiteral("lines cut off below");
        }
        return {};
    }
    if (auto* chip = qobject_cast<ui::Chip*>(w))
        return chip->showsWholeText() ? QString() : QStringLiteral("chip too narrow for its words");
    if (auto* button = qobject_cast<ui::Button*>(w))
        return button->showsWholeText() ? QString() : QStringLiteral("button too narrow for its words");
    return {};
}

QString textOf(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return {};
}

// What makes a scroll area's content wider than its viewport: the widget below it that asks
// for the most width of its own, named for the fault report.
QString widestAsker(QWidget* viewport)
{
    // The deepest widget that alone asks for more than the viewport has.
    QWidget* found = nullptr;
    int foundDepth = -1;
    for (QWidget* child : viewport->findChildren<QWidget*>()) {
        if (!child->isVisible())
            continue;
        const int asked = std::max(child->minimumSizeHint().width(), child->minimumWidth());
        if (asked <= viewport->width())
            continue;
        int depth = 0;
        for (QWidget* p = child; p && p != viewport; p = p->parentWidget())
            ++depth;
        if (depth > foundDepth) {
            foundDepth = depth;
            found = child;
        }
    }
    if (!found)
        return QStringLiteral("more room than it has");
    // Down the widest child at each level to the widget that asks for the width.
    for (QWidget* widest = found; widest;) {
        QWidget* next = nullptr;
        for (QWidget* c : widest->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (c->isVisible() && (!next || c->minimumSizeHint().width() > next->minimumSizeHint().width()))
                next = c;
        }
        if (!next || next->minimumSizeHint().width() < widest->minimumSizeHint().width() - 40)
            break;
        found = next;
        widest = next;
    }
    const auto* label = found->findChild<QLabel*>();
    return QStringLiteral("%1 px: %2 「%3」")
        .arg(std::max(found->minimumSizeHint().width(), found->minimumWidth()))
        .arg(describe(found), label ? label->text().left(20) : found->objectName());
}

// A parent that cuts `w`: the first ancestor (below `front`'s parent) whose area does not hold
// it. A scroll area's viewport may hold it only partly from top to bottom.
QString clippingParent(QWidget* w, QWidget* front)
{
    for (QWidget* p = w->parentWidget(); p && p != front->parentWidget(); p = p->parentWidget()) {
        const QRect inParent(w->mapTo(p, QPoint(0, 0)), w->size());
        auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
        const bool viewport = area && area->viewport() == p;
        const bool across = inParent.left() >= -1 && inParent.right() <= p->width();
        const bool down = inParent.top() >= -1 && inParent.bottom() <= p->height();
        if (viewport) {
            // Rows scrolled out of sight are not cut; a line cut at its side is, also when the
            // area scrolls sideways (text that needs a sideways scroll to be read is cut).
            if (!across)
                return QStringLiteral("cut at the side by a scroll area whose content asks for ")
                    + widestAsker(p);
            return {};
        }
        if (!across || !down)
            return QStringLiteral("cut by its parent ") + describe(p);
    }
    return {};
}

} // namespace

QStringList clippedTexts(QWidget* front)
{
    QStringList faults;
    QList<QWidget*> widgets = front->findChildren<QWidget*>();
    widgets.prepend(front);
    for (QWidget* w : std::as_const(widgets)) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        const QString text = textOf(w);
        if (text.trimmed().isEmpty())
            continue;
        QString fault = ownFault(w);
        if (fault.isEmpty())
            fault = clippingParent(w, front);
        if (!fault.isEmpty())
            faults << QStringLiteral("「%1」 (%2): %3").arg(text.left(40), describe(w), fault);
    }
    return faults;
}
