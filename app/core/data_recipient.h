#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <memory>
#include <stdexcept>

class SharedPreferences;
struct PlatformComplianceConfig;

// Raised when a consent could not be stored; the message is shown as it is.
class ConsentSaveError : public std::runtime_error {
public:
    ConsentSaveError();
};

// An outside party that can receive user data, and the decision whether it may.
class DataRecipient {
public:
    enum Value { deepSeek, customAiEndpoint, tencentCos, deviceSync };

    constexpr DataRecipient(Value value)
        : value_(value)
    {
    }
    constexpr Value value() const { return value_; }
    constexpr bool operator==(const DataRecipient&) const = default;

    static constexpr std::array<Value, 4> values { deepSeek, customAiEndpoint, tencentCos, deviceSync };

    // The name used in keys ("tencentCos").
    QString name() const;
    // Shown in the consent tile and in the permission message.
    QString label() const;
    QString description() const;
    // "DataRecipient.tencentCos"
    QString toString() const;

    // Preference key of the user's consent.
    QString prefsKey() const;
    // What the consent keys of every recipient begin with.
    static QString prefsKeyPrefix() { return QStringLiteral("morrowick.privacy.v1."); }
    // The text shown or thrown when data may not go to this recipient.
    QString permissionRequired() const;

    bool isAllowedFor(const SharedPreferences& prefs, const PlatformComplianceConfig& config) const;
    // Throws ConsentSaveError when the store refuses the write; the store is re-read first so
    // the consent in force stays the one on disk.
    QCoro::Task<void> setAllowed(std::shared_ptr<SharedPreferences> prefs, bool allowed) const;

private:
    Value value_;
};
