/*
 * Rethrows the captured exception locally, since an exception_ptr gives no other access to what it
 * holds.
 */
#include "base/error_text.h"

QString errorText(const std::exception_ptr& failure)
{
    if (!failure)
        return QStringLiteral("未知错误");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}
