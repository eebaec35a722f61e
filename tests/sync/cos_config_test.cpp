/*
 * Checks how the cloud settings, the storage quota, the automatic sync options and the device name
 * are stored, read back and validated. Tests that touch storage go through Stores, where plain
 * values and protected credentials share one preferences file. Several of them write a raw value
 * past the save method, to tell what is cleaned up on saving from what is done on reading. The
 * rest build settings in memory and compare completeness, host and byte results case by case.
 */
#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_config.h"
#include "sync/cos_quota_config.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// The order of the members matters: secrets is built from prefs, which therefore has to be
// initialised first.
struct Stores {
    std::shared_ptr<SharedPreferences> prefs = SharedPreferences::open(AppPaths::preferencesFile());
    std::shared_ptr<SecretStore> secrets
        = std::make_shared<PrefsSecretStore>(prefs, AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot()));
};

// Reads the file itself rather than the preferences object, so a test sees what was really written
// to disk.
QByteArray preferencesFileBytes()
{
    QFile file(AppPaths::preferencesFile());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

// Needs a preferences file that holds none of these keys yet, as a leftover value would be read in
// place of the default.
TEST(CosConfig, AbsentValuesReadAsTheirDefaults)
{
    Stores stores;
    EXPECT_EQ(CosConfig::fromPrefs(*stores.prefs, stores.secrets.get()),
        (CosConfig { QString(), QString(), QString(), QStringLiteral("ap-guangzhou") }));
    EXPECT_EQ(CosQuotaConfig::fromPrefs(*stores.prefs), (CosQuotaConfig { 500, QStringLiteral("mb") }));
    EXPECT_EQ(CosAutoSyncConfig::fromPrefs(*stores.prefs), (CosAutoSyncConfig { true, 10, false, 5, true }));
    EXPECT_EQ(cosDeviceNameFromPrefs(*stores.prefs), QString());
}

TEST(CosConfig, SavesTrimmedWithTheCredentialsProtectedInTheSecretStore)
{
    Stores stores;
    const CosConfig typed { QStringLiteral(" AKIDsecretIdValue \n"), QStringLiteral("\tsecretKeyValue "),
        QStringLiteral(" examplebucket-1250000000 "), QStringLiteral(" ap-shanghai") };
    EXPECT_TRUE(await(typed.save(stores.prefs, stores.secrets)));

    const CosConfig expected { QStringLiteral("AKIDsecretIdValue"), QStringLiteral("secretKeyValue"),
        QStringLiteral("examplebucket-1250000000"), QStringLiteral("ap-shanghai") };
    EXPECT_EQ(CosConfig::fromPrefs(*stores.prefs, stores.secrets.get()), expected);
    // Finding the bucket proves that the file was read and the save has reached it. Without that,
    // the two checks for missing credentials would also pass on empty bytes.
    const QByteArray onDisk = preferencesFileBytes();
    EXPECT_TRUE(onDisk.contains("examplebucket-1250000000"));
    EXPECT_FALSE(onDisk.contains("AKIDsecretIdValue"));
    EXPECT_FALSE(onDisk.contains("secretKeyValue"));

    // Emptied credentials are removed, not kept as blanks.
    EXPECT_TRUE(await((CosConfig { QStringLiteral("  "), QString(), expected.bucket, expected.region })
                          .save(stores.prefs, stores.secrets)));
    // The secret store is built on these same preferences, so a credential left behind would still
    // have its key here.
    EXPECT_FALSE(stores.prefs->containsKey(SecretStore::cosSecretId()));
    EXPECT_FALSE(stores.prefs->containsKey(SecretStore::cosSecretKey()));
}

TEST(CosConfig, WithoutASecretStoreTheCredentialsComeFromThePreferences)
{
    Stores stores;
    await(stores.prefs->setString(SecretStore::cosSecretId(), QStringLiteral(" id ")));
    await(stores.prefs->setString(SecretStore::cosSecretKey(), QStringLiteral("key")));
    // With a null store the values are taken from the preferences under the same key names, with
    // no unprotecting step.
    const CosConfig config = CosConfig::fromPrefs(*stores.prefs, nullptr);
    // Used as read: the signature takes the credentials untrimmed.
    EXPECT_EQ(config.secretId, QStringLiteral(" id "));
    EXPECT_EQ(config.secretKey, QStringLiteral("key"));
}

TEST(CosConfig, IsCompleteOnlyWithFourFieldsBeyondWhiteSpace)
{
    struct Case {
        CosConfig config;
        bool complete;
    };
    // Blank means more than the ASCII space: a tab and the ideographic space U+3000 do not count
    // as content either. Each false case spoils a single field, so every one of the four is shown
    // to be required.
    const Case cases[] = {
        { { "id", "key", "b-1", "ap-guangzhou" }, true },
        { { "id", "key", "   ", "ap-guangzhou" }, false },
        { { "id", "key", QString::fromUtf8("\u3000"), "ap-guangzhou" }, false },
        { { "", "key", "b-1", "ap-guangzhou" }, false },
        { { "id", " \t", "b-1", "ap-guangzhou" }, false },
        { { "id", "key", "b-1", "" }, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.config.isComplete(), c.complete)
            << c.config.bucket.toStdString() << "/" << c.config.region.toStdString();
}

TEST(CosConfig, OnlyWellFormedBucketsAndRegionsFormAHost)
{
    struct Case {
        const char* bucket;
        const char* region;
        bool valid;
    };
    // Bucket and region become parts of a host name, so characters that would end or split it,
    // such as a slash, an at sign, a hash or a colon, are refused, and so is a dot in either part.
    // A bucket also needs its numeric suffix and lower case letters. The leading space shows that
    // the check does not trim; trimming happens on saving.
    const Case cases[] = {
        { "examplebucket-1250000000", "ap-guangzhou", true },
        { "my-2nd-bucket-1250000000", "na-siliconvalley", true },
        { "evil.example.com/x-1250000000", "ap-guangzhou", false },
        { "user@evil-1250000000", "ap-guangzhou", false },
        { "bucket#-1250000000", "ap-guangzhou", false },
        { "bucket:443-1250000000", "ap-guangzhou", false },
        { "ExampleBucket-1250000000", "ap-guangzhou", false },
        { "examplebucket", "ap-guangzhou", false },
        { " examplebucket-1250000000", "ap-guangzhou", false },
        { "examplebucket-1250000000", "ap-guangzhou.evil.com", false },
        { "examplebucket-1250000000", "ap-guangzhou:8443", false },
        { "examplebucket-1250000000", "ap/guangzhou", false },
    };
    for (const Case& c : cases) {
        const CosConfig config { "id", "key", c.bucket, c.region };
        EXPECT_EQ(config.hasValidPlace(), c.valid) << c.bucket << " " << c.region;
    }
    EXPECT_EQ((CosConfig { "id", "key", "examplebucket-1250000000", "ap-guangzhou" }).host(),
        QStringLiteral("examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com"));
}

TEST(CosConfig, DeviceNameIsStoredTrimmedAndRemovedWhenEmpty)
{
    Stores stores;
    EXPECT_TRUE(await(saveCosDeviceName(stores.prefs, QStringLiteral("  书房电脑 "))));
    EXPECT_EQ(stores.prefs->getString(CosConfig::deviceNameKey()), QStringLiteral("书房电脑"));
    EXPECT_EQ(cosDeviceNameFromPrefs(*stores.prefs), QStringLiteral("书房电脑"));
    // White space alone trims to nothing, and the key is then removed rather than stored as an
    // empty string.
    EXPECT_TRUE(await(saveCosDeviceName(stores.prefs, QStringLiteral(" \n "))));
    EXPECT_FALSE(stores.prefs->containsKey(CosConfig::deviceNameKey()));

    // Written past saveCosDeviceName, so the trimming seen here is done by the read.
    await(stores.prefs->setString(CosConfig::deviceNameKey(), QStringLiteral("\tlaptop ")));
    EXPECT_EQ(cosDeviceNameFromPrefs(*stores.prefs), QStringLiteral("laptop"));
}

TEST(CosQuotaConfig, BytesFollowTheUnitWithinZeroAndOneTebibyte)
{
    struct Case {
        double value;
        const char* unit;
        qint64 bytes;
    };
    // The result is cut to whole bytes: 0.3 kb is 307.2 and gives 307, and 0.0001 kb gives 0.
    // Negative values also give 0. Results stop at 1099511627776, the size of 1 tb, and 1e300
    // shows that the bound has to be applied before converting to qint64, which could not hold
    // such a number.
    const Case cases[] = {
        { 500, "mb", 524288000 },
        { 0.5, "kb", 512 },
        { 0.3, "kb", 307 },
        { 1.5, "gb", 1572864 },
        { 2, "MB", 2097152 },
        { 1, "tb", 1099511627776 },
        { 2, "pb", 1099511627776 },
        { 1e300, "pb", 1099511627776 },
        { 0, "mb", 0 },
        { -3, "kb", 0 },
        { 0.0001, "kb", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ((CosQuotaConfig { c.value, c.unit }).bytes(), c.bytes) << c.value << " " << c.unit;
}

TEST(CosQuotaConfig, SavesTheValueAsANumberWithAFraction)
{
    Stores stores;
    EXPECT_TRUE(await((CosQuotaConfig { 2, QStringLiteral("tb") }).save(stores.prefs)));
    // A whole number such as 2 must still be readable as a double, or the value would not survive
    // being read back.
    EXPECT_EQ(stores.prefs->getDouble(CosQuotaConfig::valueKey()), 2.0);
    EXPECT_EQ(CosQuotaConfig::fromPrefs(*SharedPreferences::open(AppPaths::preferencesFile())),
        (CosQuotaConfig { 2, QStringLiteral("tb") }));
}

TEST(CosAutoSyncConfig, SavingClampsTheNumbersWhileReadingTakesThemAsStored)
{
    struct Case {
        qint64 minutes;
        qint64 rounds;
        qint64 savedMinutes;
        qint64 savedRounds;
    };
    // Minutes are held between 1 and 1440 and rounds between 1 and 100, so 5000 and 250 become
    // 1440 and 100, while 30 and 12 pass unchanged.
    const Case cases[] = {
        { 0, 0, 1, 1 },
        { 5000, 250, 1440, 100 },
        { -7, -1, 1, 1 },
        { 30, 12, 30, 12 },
    };
    Stores stores;
    for (const Case& c : cases) {
        // The three switches are the opposite of their defaults, so a save that skipped one would
        // show up when reading back. One set of stores serves all the cases, each save replacing
        // the values of the last.
        const CosAutoSyncConfig typed { false, c.minutes, true, c.rounds, false };
        EXPECT_TRUE(await(typed.save(stores.prefs)));
        EXPECT_EQ(CosAutoSyncConfig::fromPrefs(*stores.prefs),
            (CosAutoSyncConfig { false, c.savedMinutes, true, c.savedRounds, false }))
            << c.minutes << " " << c.rounds;
    }

    // Written past save, so nothing has bounded these numbers. Code that reads the config has to
    // apply its own limits, as the scheduler does for its period.
    await(stores.prefs->setInt(CosAutoSyncConfig::intervalMinutesKey(), 0));
    await(stores.prefs->setInt(CosAutoSyncConfig::roundsKey(), 2000));
    const CosAutoSyncConfig read = CosAutoSyncConfig::fromPrefs(*stores.prefs);
    EXPECT_EQ(read.intervalMinutes, 0);
    EXPECT_EQ(read.rounds, 2000);
}
