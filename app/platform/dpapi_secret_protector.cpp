/*
 * Seals text with Windows data protection and returns it as a scheme prefix plus base64;
 * unprotect() checks the prefix, then undoes both steps. No key is held here, and failures come
 * back as nullopt.
 */
#include "platform/dpapi_secret_protector.h"

#ifdef Q_OS_WIN

#include <QByteArray>

#include <windows.h>

#include <dpapi.h>

namespace {

QString scheme()
{
    return SecretProtector::marker() + QStringLiteral("dpapi:");
}

} // namespace

std::optional<QString> DpapiSecretProtector::protect(const QString& plain, const QString&) const
{
    QByteArray bytes = plain.toUtf8();
    DATA_BLOB in { DWORD(bytes.size()), reinterpret_cast<BYTE*>(bytes.data()) };
    DATA_BLOB out {};
    // With CRYPTPROTECT_UI_FORBIDDEN the call fails where it would otherwise show a prompt.
    if (!CryptProtectData(&in, L"Morrowick", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    // Windows allocates the output buffer, so it is copied first and then given back with
    // LocalFree.
    const QByteArray sealed(reinterpret_cast<const char*>(out.pbData), int(out.cbData));
    LocalFree(out.pbData);
    return scheme() + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> DpapiSecretProtector::unprotect(const QString& stored, const QString&) const
{
    if (!stored.startsWith(scheme()))
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(scheme().size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QByteArray sealed = *decoded;
    DATA_BLOB in { DWORD(sealed.size()), reinterpret_cast<BYTE*>(sealed.data()) };
    DATA_BLOB out {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    const QByteArray plain(reinterpret_cast<const char*>(out.pbData), int(out.cbData));
    // The decrypted buffer is wiped before it is freed, so this copy does not linger in released
    // memory.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return QString::fromUtf8(plain);
}

#endif
