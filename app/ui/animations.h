#pragma once

#include <QtGlobal>

namespace ui {

// The one switch for every motion of the kit (sheets sliding, fades, the switch thumb, the
// toast's swipe back). Tests turn it off so that every change is final at once; code that
// animates asks duration() and skips the animation when it is 0.
class Animations {
public:
    static bool enabled();
    static void setEnabled(bool enabled);
    // `ms` while animations are on, 0 while they are off.
    static int duration(int ms);
};

} // namespace ui
