/*
 * Stores secrets under the channel's name as the keychain service and translates each Outcome into
 * a value, an empty optional or one of two exceptions. A time-out arrives as a failed outcome, so
 * it raises KeychainPlatformError just like an error for the entry.
 */
#include "platform/keychain_channel.h"

#include "base/di/provider_container.h"
#include "platform/keychain_access.h"

namespace {

const auto kTimeout = std::chrono::milliseconds(5000);

QString service()
{
    return KeychainChannel::channelName();
}

[[noreturn]] void raise(keychain_access::Outcome outcome, const char* what)
{
    if (outcome == keychain_access::Outcome::unavailable)
        throw KeychainUnavailableError("No system keychain is available");
    throw KeychainPlatformError(what);
}

} // namespace

QCoro::Task<std::optional<QString>> QtKeychainChannel::read(QString key)
{
    const auto result = co_await keychain_access::read(service(), key, kTimeout);
    if (result.outcome == keychain_access::Outcome::ok)
        co_return QString::fromUtf8(result.data);
    if (result.outcome == keychain_access::Outcome::notFound)
        co_return std::nullopt;
    // raise() never returns, so the coroutine cannot run off its end without a value.
    raise(result.outcome, "The system keychain could not read a secret");
}

QCoro::Task<void> QtKeychainChannel::write(QString key, QString value)
{
    keychain_access::Result result;
    if (value.isEmpty())
        result = co_await keychain_access::remove(service(), key, kTimeout);
    else
        result = co_await keychain_access::write(service(), key, value.toUtf8(), kTimeout);
    // Removing a key that was not there counts as success, since the wanted state already holds;
    // notFound after storing a value is still an error.
    if (result.outcome == keychain_access::Outcome::ok
        || (value.isEmpty() && result.outcome == keychain_access::Outcome::notFound))
        co_return;
    raise(result.outcome, "The system keychain could not store a secret");
}

const di::Provider<std::shared_ptr<KeychainChannel>> keychainChannelProvider("keychainChannelProvider",
    [](di::Ref) -> std::shared_ptr<KeychainChannel> { return std::make_shared<QtKeychainChannel>(); });
