/*
 * Encrypts secrets into text and reads them back, with a 32-byte key from the system keychain or
 * from a key file. open() or withKeyFile() gathers the keys first; the finished object only reads
 * them. protect() prefers the keychain key and puts a scheme prefix before the base64 of what
 * seal() returns; unprotect() follows that prefix back to the right key and calls unseal(). A key
 * of any other length counts as not at hand, and both then return nullopt.
 */
#include "platform/aes_gcm_secret_protector.h"

#include "base/clock.h"
#include "platform/app_paths.h"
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

// Values of the first format carry no associated data; they still read, and the secret store
// rewrites them in the bound format.
QString legacyFileScheme()
{
    return SecretProtector::marker() + QStringLiteral("aesgcm-file:");
}
QString legacyKeychainScheme()
{
    return SecretProtector::marker() + QStringLiteral("aesgcm-keychain:");
}
// The bound format: the preference key is the associated data of the cipher.
QString fileScheme()
{
    // The "2" keeps the formats apart: no scheme here is the start of another, so the order of the
    // prefix tests does not matter.
    return SecretProtector::marker() + QStringLiteral("aesgcm2-file:");
}
QString keychainScheme()
{
    return SecretProtector::marker() + QStringLiteral("aesgcm2-keychain:");
}

// Bound into the value's tag: a text sealed under one name fails to open under another. The prefix
// must stay as it is, or bound values already stored no longer open.
QByteArray associatedData(const QString& name)
{
    return QByteArrayLiteral("morrowick-secret:") + name.toUtf8();
}
// Service and entry together find the key. Under other names the keychain would report notFound,
// and open() would make a new key that cannot read the old values.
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

// Returns nonce, ciphertext and tag in one array: 5 bytes of text give 12 + 5 + 16 = 33. The nonce
// is drawn anew on each call, since GCM loses its protection when one repeats under the same key.
std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain, const QByteArray& aad)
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
    // The order matters: cipher first, then the nonce length, then key and nonce, then associated
    // data (a null output marks it as such), then the text. The chain stops at the first failure.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1
        && EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
               reinterpret_cast<const unsigned char*>(nonce.constData()))
            == 1
        && (aad.isEmpty()
            || EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                   int(aad.size()))
                == 1)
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

// Undoes seal() by cutting from both ends: of 33 bytes, the first 12 are the nonce, the last 16
// the tag and the 5 between them the ciphertext. An empty text still takes 28 bytes, so anything
// shorter cannot be valid.
std::optional<QByteArray> unseal(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad)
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
        && (aad.isEmpty()
            || EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                   int(aad.size()))
                == 1)
        && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
               reinterpret_cast<const unsigned char*>(cipher.constData()), int(cipher.size()))
            == 1;
    total = len;
    // The final step checks the tag over ciphertext and associated data. Until it succeeds the
    // decrypted bytes are unproven, so a failure returns none of them.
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

AesGcmSecretProtector::KeyFile AesGcmSecretProtector::readKeyFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return { KeyFileState::missing, {} };
    if (!file.open(QIODevice::ReadOnly))
        return { KeyFileState::unreadable, {} };
    QByteArray key = file.readAll();
    // Taken before close(), which may reset the error.
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    // A file that exists but cannot be read now is not damaged: leave it for the next start.
    if (readFailed)
        return { KeyFileState::unreadable, {} };
    // Editors and copies by hand add a line break; strip white space from the ends, but never
    // more than the bytes beyond the key's own length, so a key that ends in such a byte stays.
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // A 33-byte file ending in a line feed loses it; a 32-byte key ending in one is left whole.
    while (key.size() > kKeyBytes && isBlank(key.back()))
        key.chop(1);
    while (key.size() > kKeyBytes && isBlank(key.front()))
        key.remove(0, 1);
    if (key.size() == kKeyBytes) {
        // A file copied by hand may have a wider mode, so it is narrowed again.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return { KeyFileState::read, key };
    }
    // Keep a damaged key aside rather than overwrite it: it may still be recoverable by hand.
    const QString aside = path + QStringLiteral(".broken-") + QString::number(Clock::instance().nowMs());
    // A damaged file that cannot be moved must not count as missing, or the caller would try to
    // create a key in its place.
    if (!QFile::rename(path, aside))
        return { KeyFileState::unreadable, {} };
    std::fprintf(stderr, "Secret key file was unreadable; kept aside and a new key is used.\n");
    return { KeyFileState::missing, {} };
}

QByteArray AesGcmSecretProtector::fileKeyAt(const QString& path, bool createWhenMissing)
{
    const KeyFile found = readKeyFile(path);
    switch (found.state) {
    case KeyFileState::read:
        return found.key;
    case KeyFileState::missing:
        return createWhenMissing ? createKeyFile(path) : QByteArray();
    case KeyFileState::unreadable:
        break;
    }
    std::fprintf(stderr, "Secret key file could not be read; secrets it protects stay unread.\n");
    return {};
}

QByteArray AesGcmSecretProtector::createKeyFile(const QString& path)
{
    const QByteArray key = randomBytes(kKeyBytes);
    if (key.size() != kKeyBytes)
        return {};
    QFile file(path);
    // NewOnly fails when the file exists, so a key that appeared since the check is not
    // overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {};
    // Restrict the file before any key byte is in it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written = file.write(key) == key.size() && file.flush();
    file.close();
    // A partly written key would be taken for a damaged one at the next start.
    if (!written) {
        QFile::remove(path);
        return {};
    }
    return key;
}

std::shared_ptr<AesGcmSecretProtector> AesGcmSecretProtector::withKeyFile(const QString& dataRoot)
{
    AppPaths::ensureDir(dataRoot);
    return std::make_shared<AesGcmSecretProtector>(
        fileKeyAt(QDir(dataRoot).filePath(keyFileName()), true), QByteArray());
}

// dataRoot is taken by value because the coroutine uses it after its suspensions, when a caller's
// string could be gone.
QCoro::Task<std::shared_ptr<AesGcmSecretProtector>> AesGcmSecretProtector::open(QString dataRoot)
{
    QByteArray keychainKey;
    if (keychain_access::reachable()) {
        // Only notFound leads to a new keychain key. A timeout, another error or a key of the
        // wrong length leaves keychainKey empty, and the file key takes over.
        auto found = co_await keychain_access::read(keychainService(), keychainEntry(), kKeychainTimeout);
        if (found.outcome == keychain_access::Outcome::ok && found.data.size() == kKeyBytes) {
            keychainKey = found.data;
        } else if (found.outcome == keychain_access::Outcome::notFound) {
            const QByteArray fresh = randomBytes(kKeyBytes);
            if (fresh.size() == kKeyBytes) {
                auto stored = co_await keychain_access::write(
                    keychainService(), keychainEntry(), fresh, kKeychainTimeout);
                // Used only once stored: values sealed with an unsaved key could not be read after
                // the program ends.
                if (stored.outcome == keychain_access::Outcome::ok)
                    keychainKey = fresh;
            }
        }
    }
    AppPaths::ensureDir(dataRoot);
    // A keychain that did not answer in time leaves the values written under its key unread,
    // and reported so by isUnavailable; nothing replaces the key they were written with. New
    // values then go under the file key, made for that when missing.
    const QByteArray fileKey = fileKeyAt(QDir(dataRoot).filePath(keyFileName()), keychainKey.isEmpty());
    co_return std::make_shared<AesGcmSecretProtector>(fileKey, keychainKey);
}

std::optional<QString> AesGcmSecretProtector::protect(const QString& plain, const QString& name) const
{
    const bool viaKeychain = !keychainKey_.isEmpty();
    const QByteArray& key = viaKeychain ? keychainKey_ : fileKey_;
    if (key.size() != kKeyBytes)
        return std::nullopt;
    auto sealed = seal(key, plain.toUtf8(), associatedData(name));
    if (!sealed)
        return std::nullopt;
    return (viaKeychain ? keychainScheme() : fileScheme()) + QString::fromLatin1(sealed->toBase64());
}

std::optional<QString> AesGcmSecretProtector::unprotect(const QString& stored, const QString& name) const
{
    struct Scheme {
        QString prefix;
        const QByteArray* key;
        bool bound;
    };
    const Scheme schemes[] = {
        { fileScheme(), &fileKey_, true },
        { keychainScheme(), &keychainKey_, true },
        { legacyFileScheme(), &fileKey_, false },
        { legacyKeychainScheme(), &keychainKey_, false },
    };
    // The first matching prefix settles key and format; a failure after that does not try another.
    for (const Scheme& scheme : schemes) {
        if (!stored.startsWith(scheme.prefix))
            continue;
        if (scheme.key->size() != kKeyBytes)
            return std::nullopt;
        // Strict decoding: by default Qt skips characters outside the alphabet, which would let an
        // altered text through to the cipher.
        auto decoded = QByteArray::fromBase64Encoding(
            stored.mid(scheme.prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        // Unbound values were sealed without associated data; an empty array makes unseal() skip
        // that step.
        auto plain = unseal(*scheme.key, *decoded, scheme.bound ? associatedData(name) : QByteArray());
        if (!plain)
            return std::nullopt;
        return QString::fromUtf8(*plain);
    }
    return std::nullopt;
}

// True only for a known scheme whose key is not at hand. False does not promise that the value
// opens: text without a known scheme gives false too.
bool AesGcmSecretProtector::isUnavailable(const QString& stored) const
{
    if (stored.startsWith(keychainScheme()) || stored.startsWith(legacyKeychainScheme()))
        return keychainKey_.size() != kKeyBytes;
    if (stored.startsWith(fileScheme()) || stored.startsWith(legacyFileScheme()))
        return fileKey_.size() != kKeyBytes;
    return false;
}

bool AesGcmSecretProtector::isUnbound(const QString& stored) const
{
    return stored.startsWith(legacyFileScheme()) || stored.startsWith(legacyKeychainScheme());
}
