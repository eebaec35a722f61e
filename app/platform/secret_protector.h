#pragma once

#include "base/di/provider.h"

#include <QString>

#include <memory>
#include <optional>

// Turns a secret into the text kept in the preferences file and back. Protected texts carry a
// marker, so a plain value left by an earlier version can be told apart and migrated.
class SecretProtector {
public:
    virtual ~SecretProtector() = default;

    // Every protected text starts with this marker.
    static QString marker();
    static bool isProtected(const QString& stored);

    // The protected form of the secret kept under the preference key `name`, or nothing when
    // this machine offers no way to protect it now. Where the platform allows it the text is
    // bound to `name`: moved under another key it no longer reads.
    virtual std::optional<QString> protect(const QString& plain, const QString& name) const = 0;
    // The plain value, or nothing when the protection cannot be removed here (another user's
    // file, a lost key, damaged text, a text that belongs to another key).
    virtual std::optional<QString> unprotect(const QString& stored, const QString& name) const = 0;
    // Whether `stored` cannot be read only because its key is out of reach right now (a
    // keychain that is locked or did not answer in time), rather than lost or damaged.
    virtual bool isUnavailable(const QString& stored) const;
    // Whether `stored` was protected in a form that is not bound to its key name yet.
    virtual bool isUnbound(const QString& stored) const;
};

// The platform's protector: per-user data protection on Windows; elsewhere AES-256-GCM with a
// key held by the Secret Service when one answers, else in a key file readable only by the
// user. Tests override it with a key-file protector in their own data root.
extern const di::AsyncProvider<std::shared_ptr<SecretProtector>> secretProtectorProvider;
