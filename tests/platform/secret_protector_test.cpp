/*
 * Exercises the sealing of secrets with AES-GCM and the choice of the key used for it. A sealed
 * text starts with a shared marker and a scheme name, which tells whether the file key or the
 * keychain key is needed and whether the value is bound to the name it was stored under. Tests
 * either pass keys to the constructor, to control which ones are at hand, or go through
 * withKeyFile() and open(), which work with a key file in the data root. The last two tests depend
 * on their order.
 */
#include "base/di/provider_container.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/keychain_access.h"
#include "support/qt_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(AesGcmSecretProtector, RoundTripsAndRefusesAnythingElse)
{
    auto protector = AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot());
    const QString plain = QStringLiteral("sk-密钥 with spaces");
    const QString name = QStringLiteral("morrowick.deepseek_api_key");
    const QString sealed = *protector->protect(plain, name);
    EXPECT_TRUE(SecretProtector::isProtected(sealed));
    EXPECT_FALSE(sealed.contains(QStringLiteral("sk-")));
    EXPECT_NE(*protector->protect(plain, name), sealed); // a fresh nonce every time
    EXPECT_EQ(protector->unprotect(sealed, name), plain);
    // An empty secret is a valid value: it has to come back as a result holding an empty string,
    // not as the missing result that signals refusal.
    EXPECT_EQ(protector->unprotect(*protector->protect(QString(), name), name), QString());
    EXPECT_FALSE(protector->isUnavailable(sealed));
    EXPECT_FALSE(protector->isUnbound(sealed));

    // One flipped bit of the sealed bytes.
    const QString scheme = SecretProtector::marker() + QStringLiteral("aesgcm2-file:");
    ASSERT_TRUE(sealed.startsWith(scheme));
    // Only the part after the scheme is base64. GCM authenticates what it encrypts, so a single
    // changed bit in the middle byte must make the whole value unreadable.
    QByteArray bytes = QByteArray::fromBase64(sealed.mid(scheme.size()).toLatin1());
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    const QString tampered = scheme + QString::fromLatin1(bytes.toBase64());
    // Besides the altered value, these cover plain text, a marker without a scheme, a scheme
    // without a body, a body of four base64 characters (three bytes, too short for a nonce and a
    // tag) and an unknown scheme in front of a good value.
    const QString cases[] = {
        tampered,
        plain,
        SecretProtector::marker(),
        SecretProtector::marker() + QStringLiteral("aesgcm2-file:"),
        SecretProtector::marker() + QStringLiteral("aesgcm2-file:QUJD"),
        SecretProtector::marker() + QStringLiteral("unknown:") + sealed,
        // Same body, but claiming the keychain key, which this protector does not hold.
        QString(sealed).replace(QStringLiteral("aesgcm2-file:"), QStringLiteral("aesgcm2-keychain:")),
        // Same body, read as the format without a bound name.
        QString(sealed).replace(QStringLiteral("aesgcm2-file:"), QStringLiteral("aesgcm-file:")),
    };
    for (const QString& text : cases)
        EXPECT_FALSE(protector->unprotect(text, name)) << text.toStdString();
}

TEST(AesGcmSecretProtector, AValueIsBoundToItsKeyNameAndOlderValuesStillRead)
{
    auto protector = AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot());
    const QString sealed = *protector->protect("sk-one", "morrowick.endpoint_key.a");
    EXPECT_EQ(protector->unprotect(sealed, "morrowick.endpoint_key.a"), "sk-one");
    // Copied under another key, it no longer reads.
    for (const char* other : { "morrowick.endpoint_key.b", "morrowick.deepseek_api_key", "" })
        EXPECT_FALSE(protector->unprotect(sealed, other)) << other;

    // Written before values were bound to their name: key bytes 0..31, no associated data.
    QByteArray key;
    for (int i = 0; i < 32; ++i)
        key.append(char(i));
    // The first argument is the file key and the second the keychain key. An empty array means
    // that key is not at hand.
    const AesGcmSecretProtector old(key, QByteArray());
    const QString legacy = SecretProtector::marker()
        + "aesgcm-file:ZGVmZ2hpamtsbW5vrox5geNtszG4i81N+hYB0C6nYWvoFfOTFkqgUqboRUR0QKOLL1M=";
    EXPECT_EQ(old.unprotect(legacy, "morrowick.deepseek_api_key"), QString::fromUtf8("旧的密钥 sk-legacy"));
    // The old value opens although nothing ties it to the name passed in. isUnbound() is how a
    // caller tells such a value from one that protect() writes now.
    EXPECT_TRUE(old.isUnbound(legacy));
    EXPECT_FALSE(old.isUnbound(*old.protect("x", "k")));
}

TEST(AesGcmSecretProtector, AKeyOutOfReachMakesItsValuesUnavailableNotDamaged)
{
    const QByteArray fileKey(32, 'f');
    const QByteArray chainKey(32, 'k');
    const AesGcmSecretProtector both(fileKey, chainKey);
    // With both keys at hand the keychain key does the sealing, which is why this value becomes
    // unavailable below once that key is gone.
    const QString viaChain = *both.protect("sk", "n");
    const QString viaFile = *AesGcmSecretProtector(fileKey, QByteArray()).protect("sk", "n");

    const AesGcmSecretProtector chainAway(fileKey, QByteArray());
    EXPECT_FALSE(chainAway.unprotect(viaChain, "n"));
    EXPECT_TRUE(chainAway.isUnavailable(viaChain));
    EXPECT_FALSE(chainAway.isUnavailable(viaFile));
    const AesGcmSecretProtector fileAway(QByteArray(), chainKey);
    EXPECT_TRUE(fileAway.isUnavailable(viaFile));
    // A key that is at hand but wrong means the value is damaged, not waiting.
    const AesGcmSecretProtector otherChain(fileKey, QByteArray(32, 'x'));
    // unprotect() fails here just as it does for an absent key; only isUnavailable() tells the two
    // cases apart.
    EXPECT_FALSE(otherChain.unprotect(viaChain, "n"));
    EXPECT_FALSE(otherChain.isUnavailable(viaChain));
}

TEST(AesGcmSecretProtector, AKeyFileWithWhiteSpaceAroundItIsAccepted)
{
    const QString root = AppPaths::dataRoot();
    const QString path = QDir(root).filePath(AesGcmSecretProtector::keyFileName());
    const QByteArray plain(32, 'k');
    QByteArray blankEnd(32, 'b');
    blankEnd[31] = ' '; // a key may end in a byte that looks like white space
    struct Case {
        const char* name;
        QByteArray key;
        QByteArray content;
    };
    // A plain trim would not do. For blankEnd plus a newline, 33 bytes in all, it would remove the
    // newline and the final space and leave 31, one short of the 32-byte key; blankEnd as it is
    // would lose its last byte in the same way.
    const Case cases[] = {
        { "newline", plain, plain + "\n" },
        { "crlf", plain, plain + "\r\n" },
        { "around", plain, "  " + plain + " \n\n" },
        { "as is", plain, plain },
        { "blank last byte, newline", blankEnd, blankEnd + "\n" },
        { "blank last byte, as is", blankEnd, blankEnd },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sealed with the key passed in directly, so opening the value through the key file shows
        // that the same 32 bytes were recovered from the padded content.
        const QString sealed = *AesGcmSecretProtector(c.key, QByteArray()).protect("v", "n");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        file.close();
        EXPECT_EQ(AesGcmSecretProtector::withKeyFile(root)->unprotect(sealed, "n"), "v");
        // A key file judged damaged is set aside under this suffix, so a match would mean that the
        // content was rejected.
        EXPECT_TRUE(QDir(root).entryList({ AesGcmSecretProtector::keyFileName() + ".broken-*" }).isEmpty());
    }
}

TEST(AesGcmSecretProtector, AKeyFileThatCannotBeReadIsLeftAloneAndNotReplaced)
{
    const QString root = AppPaths::dataRoot();
    const QString path = QDir(root).filePath(AesGcmSecretProtector::keyFileName());
    ASSERT_TRUE(QDir().mkpath(path)); // opens like a file that cannot be read
    auto protector = AesGcmSecretProtector::withKeyFile(root);
    // No result is the right outcome here: sealing with a freshly made key would leave two keys in
    // play, and the values sealed with the one on disk could not be opened by the new one.
    EXPECT_FALSE(protector->protect("v", "n"));
    // The body is no real sealed value, yet the answer is "unavailable", so the scheme and the
    // absent key decide this and not the content.
    EXPECT_TRUE(protector->isUnavailable(SecretProtector::marker() + "aesgcm2-file:QUJD"));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(AesGcmSecretProtector, KeyFileIsReusedAndADamagedOneIsKeptAside)
{
    const QString root = AppPaths::dataRoot();
    const QString path = QDir(root).filePath(AesGcmSecretProtector::keyFileName());
    // Two separate protectors are built on the same root, so the value opens below only if the key
    // went through the file.
    const QString sealed = *AesGcmSecretProtector::withKeyFile(root)->protect("value", "n");
    EXPECT_EQ(AesGcmSecretProtector::withKeyFile(root)->unprotect(sealed, "n"), "value");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Five bytes cannot be a 32-byte key, so the file counts as damaged, unlike one that cannot be
    // read at all.
    file.write("short");
    file.close();
    auto renewed = AesGcmSecretProtector::withKeyFile(root);
    // Values sealed with the lost key stay closed, while the new key serves at once. The damaged
    // file is kept, so its bytes are not destroyed by the renewal.
    EXPECT_FALSE(renewed->unprotect(sealed, "n"));
    EXPECT_EQ(renewed->unprotect(*renewed->protect("next", "n"), "n"), "next");
    const QStringList aside = QDir(root).entryList({ AesGcmSecretProtector::keyFileName() + ".broken-*" });
    EXPECT_EQ(aside.size(), 1);
}

TEST(AesGcmSecretProtector, WithoutASessionBusTheKeyFileIsUsedAtOnce)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(keychain_access::reachable());
    auto protector = await(AesGcmSecretProtector::open(AppPaths::dataRoot()));
    // qgetenv() gives an empty array for an unset variable too; in that case the variable simply
    // stays unset.
    if (!saved.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    EXPECT_FALSE(protector->usesKeychainKey());
    // Opening alone must create the key file; nothing has been sealed through this protector yet.
    EXPECT_TRUE(QFile::exists(QDir(AppPaths::dataRoot()).filePath(AesGcmSecretProtector::keyFileName())));
    EXPECT_EQ(protector->unprotect(*protector->protect("x", "n"), "n"), "x");
    // A second start reads the same key.
    auto again = AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot());
    EXPECT_EQ(again->unprotect(*protector->protect("y", "n"), "n"), "y");
}

TEST(AesGcmSecretProtector, ABusWithoutAKeychainFallsBackToTheKeyFile)
{
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Here a bus address is configured, but it names a socket in the data root that nothing
    // listens on. The fallback therefore has to come from a failed connection and not from an
    // absent address.
    qputenv(
        "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir(AppPaths::dataRoot()).filePath("no-bus").toUtf8());
    auto protector = await(AesGcmSecretProtector::open(AppPaths::dataRoot()));
    if (saved.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    EXPECT_FALSE(protector->usesKeychainKey());
    EXPECT_EQ(protector->unprotect(*protector->protect("z", "n"), "n"), "z");
}

// Two tests in a row: whatever session bus one test (or the person running the suite) leaves
// behind, the next test starts without it.
TEST(TestIsolation, ASessionBusIsLeftBehind)
{
    // Left set on purpose: the next test proves something only when it runs after this one in the
    // same process.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus");
    EXPECT_TRUE(keychain_access::reachable());
}

TEST(TestIsolation, TheNextTestNeverReachesTheRealKeyring)
{
    EXPECT_FALSE(keychain_access::reachable());
    di::ProviderContainer container;
    auto protector = await(container.readAsync(secretProtectorProvider));
    // The cast has no run-time check, so it relies on the provider building an
    // AesGcmSecretProtector.
    EXPECT_FALSE(std::static_pointer_cast<AesGcmSecretProtector>(protector)->usesKeychainKey());
}
