#pragma once

#include "core/di/provider.h"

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

    // The protected form, or nothing when this machine offers no way to protect it now.
    virtual std::optional<QString> protect(const QString& plain) const = 0;
    // The plain value, or nothing when the protection cannot be removed here (another user's
    // file, a lost key, damaged text).
    virtual std::optional<QString> unprotect(const QString& stored) const = 0;
};

// The platform's protector: per-user data protection on Windows; elsewhere AES-256-GCM with a
// key held by the Secret Service when one answers, else in a key file readable only by the
// user. Tests override it with a key-file protector in their own data root.
extern const di::AsyncProvider<std::shared_ptr<SecretProtector>> secretProtectorProvider;
