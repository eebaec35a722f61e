#pragma once

#include <QPointF>
#include <QtGlobal>

class QEvent;
class QMouseEvent;

namespace ui {

// Keeps a control that has just appeared from taking the second press of a double click that
// began on whatever stood there before: press "确认配对" twice quickly and the "取消" that replaces
// it must not take the second press. Qt's own rule decides what a double click is (the same
// button again within QStyleHints::mouseDoubleClickInterval and mouseDoubleClickDistance, by the
// events' own times), so a deliberate press on a new control is never refused, however soon.
//
// A control arms its guard when it is shown (and may arm it again when it takes a new meaning
// in place) and asks swallows() for every press and double click before acting on it. The kit's
// buttons, icon buttons, chips, menu entries and clickable cards and rows do so; a control of
// its own does the same.
class DoubleClickGuard {
public:
    // From now on, the second press of a double click begun before this call is swallowed.
    void arm();
    // True for a press or double click that is the second press of a double click begun before
    // arm(): the control must neither press nor propagate it (accept the event and return).
    bool swallows(const QMouseEvent* event) const;

    // The guard of `event`'s receiver: arms it on a show event, swallows a guarded press. Call
    // it first in the control's event(); true means the event was handled (swallowed).
    bool handle(QEvent* event);

private:
    bool armed_ = false;
    // The presses the application had seen when armed, and the last of them.
    quint64 pressesBefore_ = 0;
    quint64 lastTimestamp_ = 0;
    QPointF lastPosition_;
    Qt::MouseButton lastButton_ = Qt::NoButton;
};

} // namespace ui
