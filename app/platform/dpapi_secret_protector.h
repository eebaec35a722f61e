#pragma once

#include "platform/secret_protector.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

// Windows per-user data protection: only the same user on the same machine can read it back.
class DpapiSecretProtector : public SecretProtector {
public:
    std::optional<QString> protect(const QString& plain) const override;
    std::optional<QString> unprotect(const QString& stored) const override;
};

#endif
