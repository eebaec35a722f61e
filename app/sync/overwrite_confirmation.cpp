#include "sync/overwrite_confirmation.h"

#include <atomic>
#include <stdexcept>

namespace {

[[noreturn]] void refuse(const QString& reason)
{
    throw std::runtime_error(reason.toStdString());
}

} // namespace

void OverwriteConfirmation::start()
{
    state_ = State::sending;
}

std::optional<std::uint64_t> OverwriteConfirmation::sent()
{
    if (state_ != State::sending)
        return std::nullopt;
    // Numbered across the process: a wait on a new connection, even one at the address of an
    // ended one, is never ended by an older wait's deadline.
    static std::atomic<std::uint64_t> waits { 0 };
    serial_ = ++waits;
    state_ = State::awaited;
    return serial_;
}

bool OverwriteConfirmation::expire(std::uint64_t serial)
{
    if (state_ != State::awaited || serial != serial_)
        return false;
    state_ = State::expired;
    return true;
}

std::optional<QString> OverwriteConfirmation::take(std::optional<QString> error)
{
    switch (state_) {
    case State::none:
        refuse(unaskedText());
    case State::ended:
        refuse(QStringLiteral("多余的整库覆盖确认（bye）"));
    case State::sending:
        if (!error) {
            state_ = State::ended;
            refuse(QStringLiteral("整库覆盖确认早于数据（bye）"));
        }
        break;
    case State::awaited:
    case State::expired:
        break;
    }
    state_ = State::ended;
    return error;
}
