#include "base/clock.h"
#include "core/local_identity.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace local_identity_test {

namespace {
std::shared_ptr<SharedPreferences> openPrefs()
{
    return SharedPreferences::open(AppPaths::preferencesFile());
}
} // namespace

TEST(LocalIdentity, FirstRunCreatesTheIdentityAndLaterRunsReadIt)
{
    // 2026-12-14T13:00:00.123456Z
    auto clock = std::make_shared<ManualClock>(1797253200123LL);
    clock->setMicrosWithinMs(456);
    Clock::setInstance(clock);

    const LocalIdentity first = await(LocalIdentity::loadOrCreate(openPrefs()));
    EXPECT_EQ(first.deviceId, "dev-" + QString::number(1797253200123456LL, 36));
    EXPECT_TRUE(QRegularExpression("^dev-[0-9a-z]{10}$").match(first.deviceId).hasMatch())
        << first.deviceId.toStdString();
    EXPECT_TRUE(QRegularExpression("^Morrowin[0-9]{4}$").match(first.deviceName).hasMatch());

    clock->advanceMs(5000);
    const LocalIdentity second = await(LocalIdentity::loadOrCreate(openPrefs()));
    EXPECT_EQ(second, first);
}

TEST(LocalIdentity, Base36IdsUseLowerCaseDigits)
{
    EXPECT_EQ(LocalIdentity::newDeviceId(0), "dev-0");
    EXPECT_EQ(LocalIdentity::newDeviceId(35), "dev-z");
    EXPECT_EQ(LocalIdentity::newDeviceId(36 * 36), "dev-100");
}

TEST(LocalIdentity, AnEmptyStoredPartIsReplacedAndAStoredOneKept)
{
    auto prefs = openPrefs();
    ASSERT_TRUE(await(prefs->setString(LocalIdentity::deviceIdKey(), "dev-kept")));
    ASSERT_TRUE(await(prefs->setString(LocalIdentity::deviceNameKey(), "")));
    const LocalIdentity identity = await(LocalIdentity::loadOrCreate(prefs));
    EXPECT_EQ(identity.deviceId, "dev-kept");
    EXPECT_TRUE(identity.deviceName.startsWith("Morrowin"));
    EXPECT_EQ(openPrefs()->getString(LocalIdentity::deviceNameKey()), identity.deviceName);

    // A name the user gave, even an odd one, is never touched.
    ASSERT_TRUE(await(prefs->setString(LocalIdentity::deviceNameKey(), "  书房电脑 ")));
    EXPECT_EQ(await(LocalIdentity::loadOrCreate(prefs)).deviceName, "  书房电脑 ");
}

// The name goes out in the pairing hello, which the other device takes at up to 64 characters:
// a longer one stored by an earlier build is used at that length, a character never split.
TEST(LocalIdentity, AStoredNameIsUsedAtMostAtTheLengthAHelloCarries)
{
    auto prefs = openPrefs();
    const QString face = QStringLiteral("😀");
    const struct {
        QString stored;
        QString used;
    } cases[] = {
        { QString(64, QChar(u'名')), QString(64, QChar(u'名')) },
        { QString(65, QChar(u'名')), QString(64, QChar(u'名')) },
        { QString(63, QLatin1Char('n')) + face, QString(63, QLatin1Char('n')) },
        { QString(100000, QLatin1Char('n')), QString(64, QLatin1Char('n')) },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(await(prefs->setString(LocalIdentity::deviceNameKey(), c.stored)));
        EXPECT_EQ(await(LocalIdentity::loadOrCreate(prefs)).deviceName, c.used) << c.stored.size();
    }
}

} // namespace local_identity_test
