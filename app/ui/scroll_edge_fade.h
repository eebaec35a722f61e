#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

class QAbstractScrollArea;
class QScrollBar;
class QWidget;
class QGraphicsOpacityEffect;

namespace ui {

// Fades a scroll area's first and last rows out toward the viewport's edge wherever there is
// more to scroll to that way, so a row the edge cuts never shows as a sharp half line, and the
// user sees there is more. It masks the viewport's own opacity, so it suits whatever surface
// lies below (a sheet, a dialog, a page). ScrollArea has one; any other area can take one:
//   new ui::ScrollEdgeFade(listView);
class ScrollEdgeFade : public QObject {
    Q_OBJECT
public:
    // How far into the viewport the fade reaches: more than a line of body text, so a line cut
    // by the edge lies in it whole.
    static constexpr int kDepth = 28;

    explicit ScrollEdgeFade(QAbstractScrollArea* area);

    // The bands of the viewport (in its coordinates) faded now; empty when that edge is clear.
    QRect topBand() const;
    QRect bottomBand() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    int depth() const;

    // Taken once: the area's own members are not called after it began to go, when its
    // children still send the viewport events on their way out.
    QPointer<QWidget> viewport_;
    QPointer<QScrollBar> bar_;
    // Owned by the viewport while set; set only while an edge fades.
    QPointer<QGraphicsOpacityEffect> effect_;
    bool top_ = false;
    bool bottom_ = false;
};

} // namespace ui
