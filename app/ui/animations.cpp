/*
 * Holds one process-wide motion switch, on at first use unless MORROWICK_NO_ANIMATIONS is set,
 * even to nothing.
 */
#include "ui/animations.h"

namespace ui {

namespace {
bool& flag()
{
    static bool on = !qEnvironmentVariableIsSet("MORROWICK_NO_ANIMATIONS");
    return on;
}
} // namespace

bool Animations::enabled()
{
    return flag();
}

void Animations::setEnabled(bool enabled)
{
    flag() = enabled;
}

int Animations::duration(int ms)
{
    return flag() ? ms : 0;
}

} // namespace ui
