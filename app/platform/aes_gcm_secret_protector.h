#pragma once

#include "platform/secret_protector.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

// AES-256-GCM with a random 96-bit nonce per value. The key lives either in the system keychain
// or in a key file of mode 0600 in the data root; the protected text names which, so values
// written under one stay readable (or plainly unreadable) when the other is in use.
class AesGcmSecretProtector : public SecretProtector {
public:
    AesGcmSecretProtector(QByteArray fileKey, QByteArray keychainKey);

    // Uses the key file in `dataRoot`, creating it when missing.
    static std::shared_ptr<AesGcmSecretProtector> withKeyFile(const QString& dataRoot);
    // Prefers a key kept in the system keychain (created there on first use) and falls back to
    // the key file when no keychain answers in time.
    static QCoro::Task<std::shared_ptr<AesGcmSecretProtector>> open(QString dataRoot);

    static QString keyFileName();

    std::optional<QString> protect(const QString& plain) const override;
    std::optional<QString> unprotect(const QString& stored) const override;

    bool usesKeychainKey() const { return !keychainKey_.isEmpty(); }

private:
    // An existing, well-formed key file's key; a damaged file is moved aside.
    static QByteArray readKeyFile(const QString& path);
    static QByteArray createKeyFile(const QString& path);

    QByteArray fileKey_;
    QByteArray keychainKey_;
};
