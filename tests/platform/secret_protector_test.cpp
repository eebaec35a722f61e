#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/keychain_access.h"
#include "support/qt_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(AesGcmSecretProtector, RoundTripsAndRefusesAnythingElse)
{
    auto protector = AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot());
    const QString plain = QStringLiteral("sk-密钥 with spaces");
    const QString sealed = *protector->protect(plain);
    EXPECT_TRUE(SecretProtector::isProtected(sealed));
    EXPECT_FALSE(sealed.contains(QStringLiteral("sk-")));
    EXPECT_NE(*protector->protect(plain), sealed); // a fresh nonce every time
    EXPECT_EQ(protector->unprotect(sealed), plain);
    EXPECT_EQ(protector->unprotect(*protector->protect(QString())), QString());

    // One flipped bit of the sealed bytes.
    const QString scheme = SecretProtector::marker() + QStringLiteral("aesgcm-file:");
    ASSERT_TRUE(sealed.startsWith(scheme));
    QByteArray bytes = QByteArray::fromBase64(sealed.mid(scheme.size()).toLatin1());
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    const QString tampered = scheme + QString::fromLatin1(bytes.toBase64());
    const QString cases[] = {
        tampered,
        plain,
        SecretProtector::marker(),
        SecretProtector::marker() + QStringLiteral("aesgcm-file:"),
        SecretProtector::marker() + QStringLiteral("aesgcm-file:QUJD"),
        SecretProtector::marker() + QStringLiteral("unknown:") + sealed,
        // Same body, but claiming the keychain key, which this protector does not hold.
        QString(sealed).replace(QStringLiteral("aesgcm-file:"), QStringLiteral("aesgcm-keychain:")),
    };
    for (const QString& text : cases)
        EXPECT_FALSE(protector->unprotect(text)) << text.toStdString();
}

TEST(AesGcmSecretProtector, KeyFileIsReusedAndADamagedOneIsKeptAside)
{
    const QString root = AppPaths::dataRoot();
    const QString path = QDir(root).filePath(AesGcmSecretProtector::keyFileName());
    const QString sealed = *AesGcmSecretProtector::withKeyFile(root)->protect("value");
    EXPECT_EQ(AesGcmSecretProtector::withKeyFile(root)->unprotect(sealed), "value");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("short");
    file.close();
    auto renewed = AesGcmSecretProtector::withKeyFile(root);
    EXPECT_FALSE(renewed->unprotect(sealed));
    EXPECT_EQ(renewed->unprotect(*renewed->protect("next")), "next");
    const QStringList aside = QDir(root).entryList({ AesGcmSecretProtector::keyFileName() + ".broken-*" });
    EXPECT_EQ(aside.size(), 1);
}

TEST(AesGcmSecretProtector, WithoutASessionBusTheKeyFileIsUsedAtOnce)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(keychain_access::reachable());
    auto protector = await(AesGcmSecretProtector::open(AppPaths::dataRoot()));
    if (!saved.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    EXPECT_FALSE(protector->usesKeychainKey());
    EXPECT_TRUE(QFile::exists(QDir(AppPaths::dataRoot()).filePath(AesGcmSecretProtector::keyFileName())));
    EXPECT_EQ(protector->unprotect(*protector->protect("x")), "x");
    // A second start reads the same key.
    auto again = AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot());
    EXPECT_EQ(again->unprotect(*protector->protect("y")), "y");
}

TEST(AesGcmSecretProtector, ABusWithoutAKeychainFallsBackToTheKeyFile)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv(
        "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir(AppPaths::dataRoot()).filePath("no-bus").toUtf8());
    auto protector = await(AesGcmSecretProtector::open(AppPaths::dataRoot()));
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    EXPECT_FALSE(protector->usesKeychainKey());
    EXPECT_EQ(protector->unprotect(*protector->protect("z")), "z");
}
