#pragma once

#include "platform/secret_protector.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

// Windows per-user data protection: only the same user on the same machine can read it back.
class DpapiSecretProtector : public SecretProtector {
public:
    // The data protection of this platform takes no key name: `name` is not bound here.
    std::optional<QString> protect(const QString& plain, const QString& name) const override;
    std::optional<QString> unprotect(const QString& stored, const QString& name) const override;
};

#endif
