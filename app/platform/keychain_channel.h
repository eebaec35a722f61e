#pragma once

#include "base/di/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

// The keychain reported an error for one entry; the caller may go on with the next one.
class KeychainPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No keychain exists behind the channel on this machine.
class KeychainUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The channel "com.zorv.morrowick/keychain": read and write secrets by key in the system
// keychain. Errors carry the key's name at most, never a value.
class KeychainChannel {
public:
    virtual ~KeychainChannel() = default;

    static QString channelName() { return QStringLiteral("com.zorv.morrowick/keychain"); }

    // The stored value, or nothing.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // A non-empty value stores the secret; the empty value removes it.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};

// The native side over QtKeychain.
class QtKeychainChannel : public KeychainChannel {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
};

extern const di::Provider<std::shared_ptr<KeychainChannel>> keychainChannelProvider;
