/*
 * Sets the failed or closed state first and emits changed() last, so woken readers see it
 * complete.
 */
#include "base/live_value.h"

#include "base/error_text.h"

QString LiveValueBase::errorText() const
{
    return error_ ? ::errorText(error_) : QString();
}

void LiveValueBase::fail(std::exception_ptr error, bool settled)
{
    if (closed_)
        return;
    error_ = std::move(error);
    stale_ = !settled;
    Q_EMIT changed();
}

void LiveValueBase::close()
{
    if (closed_)
        return;
    closed_ = true;
    // Otherwise firstValue would throw for a closed stream despite holding a value.
    stale_ = false;
    Q_EMIT changed();
}
