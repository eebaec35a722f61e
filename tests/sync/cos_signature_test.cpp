/*
 * Checks the authorization text made for COS requests against a known example and against the
 * rules behind it. A manual clock fixes the time, since the signature covers a time span and would
 * otherwise differ on each run. The tests then compare the whole text or pick single fields out of
 * it; the last one checks the percent-encoding on its own.
 */
#include "base/clock.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "sync/cos_signature.h"
#include "sync/cos_sync_service.h"

#include <gtest/gtest.h>

namespace {

// The host is among the signed headers, so another host would change the expected signature.
const QString kVectorHost = QStringLiteral("examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com");

// A service whose stored credentials are the service's published example.
class CosSignatureTest : public ::testing::Test {
protected:
    // The service member already exists when this runs, so the credentials reach it through the
    // shared secret store at signing time.
    void SetUp() override
    {
        await(secrets->write(
            SecretStore::cosSecretId(), QStringLiteral("AKIDexampleSecretId0000000000000000")));
        await(
            secrets->write(SecretStore::cosSecretKey(), QStringLiteral("exampleSecretKey0000000000000000")));
    }

    // Call this before signing; the time is in milliseconds.
    void signAt(qint64 ms) { Clock::setInstance(std::make_shared<ManualClock>(ms)); }

    // The order of these three members matters: the secret store is built from prefs, and the
    // service from both.
    std::shared_ptr<SharedPreferences> prefs = SharedPreferences::open(AppPaths::preferencesFile());
    std::shared_ptr<SecretStore> secrets
        = std::make_shared<PrefsSecretStore>(prefs, AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot()));
    CosSyncService service { prefs, secrets, PlatformComplianceConfig {} };
};

// The value between "<name>=" and the next "&".
QString field(const QString& authorization, const QString& name)
{
    for (const QString& part : authorization.split(QLatin1Char('&'))) {
        // The "=" is part of the match, so asking for "q-sign" would not return the value of
        // "q-sign-time".
        if (part.startsWith(name + QLatin1Char('=')))
            return part.mid(name.size() + 1);
    }
    // Differs from an empty value, which a present field such as "q-url-param-list=" may have.
    return QStringLiteral("<missing>");
}

} // namespace

TEST_F(CosSignatureTest, MatchesTheServicesPublishedExample)
{
    signAt(1700000060000);
    const QString authorization = service._authorization(
        { { QStringLiteral("content-type"), QStringLiteral("application/octet-stream") } }, kVectorHost,
        QStringLiteral("PUT"), {}, QStringLiteral("/morrowick/snapshots/snapshot.db"));
    // The clock stands at second 1700000060: 60 less gives the start 1700000000, and 600 more the
    // end 1700000660. The host appears in the header list although the caller passed just
    // content-type.
    EXPECT_EQ(authorization,
        QStringLiteral("q-sign-algorithm=sha1&q-ak=AKIDexampleSecretId0000000000000000"
                       "&q-sign-time=1700000000;1700000660&q-key-time=1700000000;1700000660"
                       "&q-header-list=content-type;host&q-url-param-list="
                       "&q-signature=0e98ba052639bba9423615a50c8d61d289f97c4d"));
}

TEST_F(CosSignatureTest, KeyTimeSpansAMinuteBeforeToTenMinutesAfterTheWholeSecond)
{
    // The 999 milliseconds are cut off, not rounded; rounding up would move both ends by one
    // second.
    signAt(1700000060999);
    const QString authorization
        = service._authorization({}, kVectorHost, QStringLiteral("GET"), {}, QStringLiteral("/"));
    EXPECT_EQ(field(authorization, QStringLiteral("q-key-time")), QStringLiteral("1700000000;1700000660"));
    EXPECT_EQ(field(authorization, QStringLiteral("q-sign-time")), QStringLiteral("1700000000;1700000660"));
    // The start is not held at zero.
    EXPECT_EQ(CosSignature::keyTime(0), QStringLiteral("-60;600"));
}

TEST_F(CosSignatureTest, ListsSignedNamesSortedAndUnencoded)
{
    signAt(1700000060000);
    const CosSignature::Fields listing { { QStringLiteral("prefix"), QStringLiteral("morrowick/") },
        { QStringLiteral("max-keys"), QStringLiteral("1000") },
        { QStringLiteral("marker"), QStringLiteral("morrowick/backups/a (1)") } };
    const QString authorization
        = service._authorization({}, kVectorHost, QStringLiteral("GET"), listing, QStringLiteral("/"));
    EXPECT_EQ(field(authorization, QStringLiteral("q-header-list")), QStringLiteral("host"));
    // The names come out in alphabetical order, not in the order given above, where prefix is
    // first.
    EXPECT_EQ(
        field(authorization, QStringLiteral("q-url-param-list")), QStringLiteral("marker;max-keys;prefix"));

    // The marker is signed as a value: changing one character changes the signature.
    CosSignature::Fields other = listing;
    other.insert(QStringLiteral("marker"), QStringLiteral("morrowick/backups/a (2)"));
    // Clock, host and path are unchanged, so the marker alone can make the difference. Were the
    // signature absent, both sides would read "<missing>" and this check would fail.
    EXPECT_NE(
        field(service._authorization({}, kVectorHost, QStringLiteral("GET"), other, QStringLiteral("/")),
            QStringLiteral("q-signature")),
        field(authorization, QStringLiteral("q-signature")));
}

TEST(CosSignature, EncodesEveryByteButTheUnreservedOnes)
{
    struct Case {
        const char* text;
        const char* encoded;
    };
    // A space becomes %20 rather than a plus sign, the slash is encoded too, and hexadecimal
    // digits are upper case. Text is encoded by its UTF-8 bytes, so 中 gives three groups.
    const Case cases[] = {
        { "AZaz09-_.~", "AZaz09-_.~" },
        { "a b", "a%20b" },
        { "morrowick/", "morrowick%2F" },
        { "it's (1)!*", "it%27s%20%281%29%21%2A" },
        { "a&b=c;d", "a%26b%3Dc%3Bd" },
        { "中", "%E4%B8%AD" },
        { "application/octet-stream", "application%2Foctet-stream" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CosSyncService::_urlEncode(QString::fromUtf8(c.text)), QString::fromLatin1(c.encoded))
            << c.text;
}
