/*
 * Walks a widget tree and reports the text rows that a scroll area's viewport shows only in part.
 * Each visible widget with text is matched to its innermost viewport and split into rows, and each
 * row is mapped into viewport coordinates and intersected with the viewport. A partly shown row is
 * accepted only when a fade band of a kit scroll area covers all that is left of it.
 */
#include "support/scroll_edge_cut.h"

#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/scroll_edge_fade.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QWidget>

namespace {

// The rows a text widget draws, in its own coordinates: a kit label's shown lines share its
// content height; any other text is taken as one row.
QList<QRect> edgeCutRowsOf(QWidget* w)
{
    QList<QRect> rows;
    if (auto* label = qobject_cast<ui::Label*>(w)) {
        const QRect box = label->contentsRect();
        const qsizetype count = std::max<qsizetype>(1, label->shownLines().size());
        for (qsizetype i = 0; i < count; ++i) {
            // Both edges are computed from the full height, so rounding leaves no gap between
            // rows: 50 pixels over 3 lines give rows from 0, 16 and 33, with heights 16, 17 and
            // 17.
            const int top = box.top() + int(box.height() * i / count);
            const int bottom = box.top() + int(box.height() * (i + 1) / count);
            rows << QRect(box.left(), top, box.width(), bottom - top);
        }
        return rows;
    }
    rows << w->rect();
    return rows;
}

QString edgeCutTextOf(QWidget* w)
{
    // Rich text yields an empty string, which makes the caller skip the label.
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->textFormat() == Qt::RichText ? QString() : label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    return {};
}

// The viewport of the innermost scroll area holding `w`, or none.
QWidget* edgeCutViewportOf(QWidget* w, QAbstractScrollArea** area)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        // Being a child of a scroll area is not enough, since its scroll bars are inside it too;
        // the ancestor must be the viewport itself.
        auto* a = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
        if (a && a->viewport() == p) {
            *area = a;
            return p;
        }
    }
    return nullptr;
}

} // namespace

QStringList linesCutByScrollEdges(QWidget* front)
{
    QStringList faults;
    QList<QWidget*> widgets = front->findChildren<QWidget*>();
    widgets.prepend(front);
    for (QWidget* w : std::as_const(widgets)) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0)
            continue;
        const QString text = edgeCutTextOf(w);
        if (text.trimmed().isEmpty())
            continue;
        QAbstractScrollArea* area = nullptr;
        QWidget* viewport = edgeCutViewportOf(w, &area);
        if (!viewport)
            continue;
        const auto* kitArea = qobject_cast<ui::ScrollArea*>(area);
        // A plain scroll area gets null bands, which contain nothing, so its cut rows are always
        // reported.
        const QRect top = kitArea ? kitArea->edgeFade()->topBand() : QRect();
        const QRect bottom = kitArea ? kitArea->edgeFade()->bottomBand() : QRect();
        const QList<QRect> rows = edgeCutRowsOf(w);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QRect row(w->mapTo(viewport, rows[i].topLeft()), rows[i].size());
            const QRect shown = row & viewport->rect();
            // Only height counts as a cut. A row 20 high at y = -5 shows 15 pixels and goes on to
            // the band check; at y = -20 nothing shows and it is skipped.
            if (shown.isEmpty() || shown.height() == row.height())
                continue;
            if (top.contains(shown) || bottom.contains(shown))
                continue;
            faults << QStringLiteral("%1 (line %2 of %3): rows %4..%5 cut by a viewport of height %6")
                          .arg(text.left(24))
                          .arg(i + 1)
                          .arg(rows.size())
                          .arg(row.top())
                          .arg(row.bottom())
                          .arg(viewport->height());
        }
    }
    return faults;
}
