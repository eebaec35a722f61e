/*
 * Keeps a live value's error and closed state, announcing each change through changed(). Once
 * closed, fail() and close() do nothing; an error recorded before closing stays readable.
 */
#include "core/live_value.h"

QString LiveValueBase::errorText() const
{
    if (!error_)
        return {};
    try {
        std::rethrow_exception(error_);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void LiveValueBase::fail(std::exception_ptr error)
{
    if (closed_)
        return;
    error_ = std::move(error);
    Q_EMIT changed();
}

void LiveValueBase::close()
{
    if (closed_)
        return;
    closed_ = true;
    Q_EMIT changed();
}
