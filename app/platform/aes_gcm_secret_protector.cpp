#include "platform/aes_gcm_secret_protector.h"

#include "core/clock.h"
#include "platform/keychain_access.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
const auto kKeychainTimeout = std::chrono::milliseconds(3000);

QString fileScheme()
{
    return SecretProtector::marker() + QStringLiteral("aesgcm-file:");
}
QString keychainScheme()
{
    return SecretProtector::marker() + QStringLiteral("aesgcm-keychain:");
}
QString keychainService()
{
    return QStringLiteral("Morrowick");
}
QString keychainEntry()
{
    return QStringLiteral("secret-store-key");
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        return {};
    return bytes;
}

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain)
{
    const QByteArray nonce = randomBytes(kNonceBytes);
    if (nonce.size() != kNonceBytes)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return std::nullopt;
    QByteArray cipher(plain.size() + kTagBytes, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
               reinterpret_cast<const unsigned char*>(nonce.constData()))
            == 1
        && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
               reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()))
            == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1;
    total += len;
    ok = ok
        && EVP_CIPHER_CTX_ctrl(
               ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, reinterpret_cast<unsigned char*>(cipher.data()) + total)
            == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    cipher.resize(total + kTagBytes);
    return nonce + cipher;
}

std::optional<QByteArray> unseal(const QByteArray& key, const QByteArray& sealed)
{
    if (sealed.size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    const QByteArray nonce = sealed.left(kNonceBytes);
    const QByteArray cipher = sealed.mid(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
    QByteArray tag = sealed.right(kTagBytes);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return std::nullopt;
    QByteArray plain(cipher.size() + 16, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
               reinterpret_cast<const unsigned char*>(nonce.constData()))
            == 1
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
               reinterpret_cast<const unsigned char*>(cipher.constData()), int(cipher.size()))
            == 1;
    total = len;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
    total += len;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    plain.resize(total);
    return plain;
}

} // namespace

AesGcmSecretProtector::AesGcmSecretProtector(QByteArray fileKey, QByteArray keychainKey)
    : fileKey_(std::move(fileKey))
    , keychainKey_(std::move(keychainKey))
{
}

QString AesGcmSecretProtector::keyFileName()
{
    return QStringLiteral("secret_store.key");
}

QByteArray AesGcmSecretProtector::readKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    QByteArray key;
    if (file.open(QIODevice::ReadOnly)) {
        key = file.readAll();
        file.close();
    }
    if (key.size() == kKeyBytes) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return key;
    }
    // Keep a damaged key aside rather than overwrite it: it may still be recoverable by hand.
    const QString aside = path + QStringLiteral(".broken-") + QString::number(Clock::instance().nowMs());
    QFile::rename(path, aside);
    std::fprintf(stderr, "Secret key file was unreadable; kept aside and a new key is used.\n");
    return {};
}

QByteArray AesGcmSecretProtector::createKeyFile(const QString& path)
{
    const QByteArray key = randomBytes(kKeyBytes);
    if (key.size() != kKeyBytes)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {};
    // Restrict the file before any key byte is in it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written = file.write(key) == key.size() && file.flush();
    file.close();
    if (!written) {
        QFile::remove(path);
        return {};
    }
    return key;
}

std::shared_ptr<AesGcmSecretProtector> AesGcmSecretProtector::withKeyFile(const QString& dataRoot)
{
    QDir().mkpath(dataRoot);
    const QString path = QDir(dataRoot).filePath(keyFileName());
    QByteArray key = readKeyFile(path);
    if (key.isEmpty())
        key = createKeyFile(path);
    return std::make_shared<AesGcmSecretProtector>(key, QByteArray());
}

QCoro::Task<std::shared_ptr<AesGcmSecretProtector>> AesGcmSecretProtector::open(QString dataRoot)
{
    QByteArray keychainKey;
    if (keychain_access::reachable()) {
        auto found = co_await keychain_access::read(keychainService(), keychainEntry(), kKeychainTimeout);
        if (found.outcome == keychain_access::Outcome::ok && found.data.size() == kKeyBytes) {
            keychainKey = found.data;
        } else if (found.outcome == keychain_access::Outcome::notFound) {
            const QByteArray fresh = randomBytes(kKeyBytes);
            if (fresh.size() == kKeyBytes) {
                auto stored = co_await keychain_access::write(
                    keychainService(), keychainEntry(), fresh, kKeychainTimeout);
                if (stored.outcome == keychain_access::Outcome::ok)
                    keychainKey = fresh;
            }
        }
    }
    QDir().mkpath(dataRoot);
    const QString path = QDir(dataRoot).filePath(keyFileName());
    QByteArray fileKey = readKeyFile(path);
    if (fileKey.isEmpty() && keychainKey.isEmpty())
        fileKey = createKeyFile(path);
    co_return std::make_shared<AesGcmSecretProtector>(fileKey, keychainKey);
}

std::optional<QString> AesGcmSecretProtector::protect(const QString& plain) const
{
    const bool viaKeychain = !keychainKey_.isEmpty();
    const QByteArray& key = viaKeychain ? keychainKey_ : fileKey_;
    if (key.size() != kKeyBytes)
        return std::nullopt;
    auto sealed = seal(key, plain.toUtf8());
    if (!sealed)
        return std::nullopt;
    return (viaKeychain ? keychainScheme() : fileScheme()) + QString::fromLatin1(sealed->toBase64());
}

std::optional<QString> AesGcmSecretProtector::unprotect(const QString& stored) const
{
    QByteArray key;
    QString body;
    if (stored.startsWith(keychainScheme())) {
        key = keychainKey_;
        body = stored.mid(keychainScheme().size());
    } else if (stored.startsWith(fileScheme())) {
        key = fileKey_;
        body = stored.mid(fileScheme().size());
    } else {
        return std::nullopt;
    }
    if (key.size() != kKeyBytes)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    auto plain = unseal(key, *decoded);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}
