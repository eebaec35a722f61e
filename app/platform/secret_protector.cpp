/*
 * Recognises protected texts by their prefix and picks the protector for the platform when the
 * provider is first resolved. The base class answers false to both state questions, so a protector
 * that can tell those states apart has to override them.
 */
#include "platform/secret_protector.h"

#include "base/di/provider_container.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/dpapi_secret_protector.h"

QString SecretProtector::marker()
{
    return QStringLiteral("mwk-protected:v1:");
}

bool SecretProtector::isProtected(const QString& stored)
{
    // Only the prefix is tested, so a damaged text still counts as protected.
    return stored.startsWith(marker());
}

bool SecretProtector::isUnavailable(const QString&) const
{
    return false;
}

bool SecretProtector::isUnbound(const QString&) const
{
    return false;
}

const di::AsyncProvider<std::shared_ptr<SecretProtector>> secretProtectorProvider(
    "secretProtectorProvider", [](di::Ref) -> QCoro::Task<std::shared_ptr<SecretProtector>> {
#ifdef Q_OS_WIN
        co_return std::make_shared<DpapiSecretProtector>();
#else
        std::shared_ptr<SecretProtector> protector = co_await AesGcmSecretProtector::open(AppPaths::dataRoot());
        co_return protector;
#endif
    });
