#pragma once

#include "platform/secret_protector.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

// AES-256-GCM with a random 96-bit nonce per value and the secret's preference key as associated
// data. The key lives either in the system keychain or in a key file of mode 0600 in the data
// root; the protected text names which, so values written under one stay readable (or plainly
// unreadable) when the other is in use.
class AesGcmSecretProtector : public SecretProtector {
public:
    // An empty key is one that is not at hand (the keychain did not answer, the file could not
    // be read); values protected with it read as unavailable.
    AesGcmSecretProtector(QByteArray fileKey, QByteArray keychainKey);

    // Uses the key file in `dataRoot`, creating it when missing.
    static std::shared_ptr<AesGcmSecretProtector> withKeyFile(const QString& dataRoot);
    // Prefers a key kept in the system keychain (created there on first use) and falls back to
    // the key file when no keychain answers in time.
    static QCoro::Task<std::shared_ptr<AesGcmSecretProtector>> open(QString dataRoot);

    static QString keyFileName();

    std::optional<QString> protect(const QString& plain, const QString& name) const override;
    std::optional<QString> unprotect(const QString& stored, const QString& name) const override;
    bool isUnavailable(const QString& stored) const override;
    bool isUnbound(const QString& stored) const override;

    bool usesKeychainKey() const { return !keychainKey_.isEmpty(); }

private:
    enum class KeyFileState { read, missing, unreadable };
    struct KeyFile {
        KeyFileState state;
        QByteArray key;
    };
    // A well-formed key file's key (white space around it is allowed); a damaged file is moved
    // aside and counts as missing; a file that cannot be read now is left alone.
    static KeyFile readKeyFile(const QString& path);
    // The key of the file at `path` (created when missing and asked to); empty when the file is
    // out of reach.
    static QByteArray fileKeyAt(const QString& path, bool createWhenMissing);
    static QByteArray createKeyFile(const QString& path);

    QByteArray fileKey_;
    QByteArray keychainKey_;
};
