/*
 * Checks how a paired device is turned into JSON and back, and how the store keeps its list as one
 * JSON array in shared preferences. Where damaged content is needed, the tests write the raw
 * preference value themselves, then look at both what loadAll returns and what is left under the
 * key. Reading is lenient: unusable content gives fewer devices or none. Writing is strict: when
 * the list as a whole cannot be read, upsert and remove throw and the stored value stays.
 */
#include "base/di/provider_container.h"
#include "core/shared_prefs_provider.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "sync/paired_device_store.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<SharedPreferences> openPrefs()
{
    return SharedPreferences::open(AppPaths::preferencesFile());
}

PairedDevice device(const char* id, const char* name, qint64 ms)
{
    return { QString::fromUtf8(id), QString::fromUtf8(name), QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC) };
}

QStringList ids(const QList<PairedDevice>& devices)
{
    QStringList out;
    for (const auto& d : devices)
        out << d.deviceId;
    return out;
}

} // namespace

TEST(PairedDevice, JsonFormAndTimes)
{
    const PairedDevice d = device("dev-a", "书房", 1700000000123LL);
    EXPECT_EQ(jsonDump(d.toJson()),
        R"({"deviceId":"dev-a","deviceName":"书房","pairedAt":"2023-11-14T22:13:20.123Z"})");
    EXPECT_EQ(PairedDevice::fromJson(d.toJson()), d);

    // Without a zone letter the time is local (TZ is Asia/Shanghai in tests); written back in UTC.
    const PairedDevice local = PairedDevice::fromJson(
        jsonParse(QStringLiteral(R"({"deviceId":"x","deviceName":"y","pairedAt":"2024-01-02T08:00:00"})")));
    EXPECT_EQ(local.toJson()["pairedAt"], "2024-01-02T00:00:00.000Z");

    struct Case {
        const char* text;
        const char* utc;
    };
    // The offset is taken off to reach UTC: 03:04:05+02:00 becomes 01:04:05, and -0130 adds an
    // hour and a half to give 04:34:05. Digits past the milliseconds are cut, so .123456 becomes
    // .123. The +14:00 row is legal although its UTC time falls on the day before.
    const Case times[] = {
        { "2024-01-02T03:04:05Z", "2024-01-02T03:04:05.000Z" },
        { "2024-01-02T03:04:05.123456Z", "2024-01-02T03:04:05.123Z" },
        { "2024-01-02 03:04:05+02:00", "2024-01-02T01:04:05.000Z" },
        { "20240102T030405-0130", "2024-01-02T04:34:05.000Z" },
        { "2024-01-02T03:04:05+14:00", "2024-01-01T13:04:05.000Z" },
        { "2024-01-02T03:04:05-12:00", "2024-01-02T15:04:05.000Z" },
    };
    for (const Case& c : times) {
        const auto parsed = PairedDevice::parseIsoTime(QString::fromUtf8(c.text));
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(PairedDevice::formatUtc(*parsed), QString::fromUtf8(c.utc)) << c.text;
    }

    // A missing or non-text field, a time that cannot be read and a value that is not an object
    // must all give the same exception type. In the last offset the hour is fine, but 75 minutes
    // are not.
    const char* broken[] = {
        R"({"deviceName":"y","pairedAt":"2024-01-02T03:04:05Z"})",
        R"({"deviceId":1,"deviceName":"y","pairedAt":"2024-01-02T03:04:05Z"})",
        R"({"deviceId":"x","deviceName":"y","pairedAt":"yesterday"})",
        R"({"deviceId":"x","deviceName":"y","pairedAt":"2024-13-02T03:04:05Z"})",
        // Offsets no zone has: Qt would make an invalid time of them.
        R"({"deviceId":"x","deviceName":"y","pairedAt":"2024-01-02T03:04:05+25:00"})",
        R"({"deviceId":"x","deviceName":"y","pairedAt":"2024-01-02T03:04:05-14:30"})",
        R"({"deviceId":"x","deviceName":"y","pairedAt":"2024-01-02T03:04:05+01:75"})",
        R"(["x"])",
    };
    for (const char* text : broken)
        EXPECT_THROW(PairedDevice::fromJson(jsonParse(QString::fromUtf8(text))), std::invalid_argument)
            << text;
}

TEST(SharedPrefsPairedDeviceStore, UpsertMovesAnUpdatedDeviceToTheEnd)
{
    auto prefs = openPrefs();
    SharedPrefsPairedDeviceStore store(prefs);
    EXPECT_TRUE(await(store.loadAll()).isEmpty());
    await(store.upsert(device("dev-a", "A", 1000)));
    await(store.upsert(device("dev-b", "B", 2000)));
    await(store.upsert(device("dev-a", "A2", 3000)));

    // A second store on preferences opened again does the reading, so the result cannot come from
    // anything the first store object remembers. The list went from A, B to B, A2: the update
    // replaced the old entry and moved it instead of adding a third.
    const auto devices = await(SharedPrefsPairedDeviceStore(openPrefs()).loadAll());
    EXPECT_EQ(ids(devices), (QStringList { "dev-b", "dev-a" }));
    EXPECT_EQ(devices.last(), device("dev-a", "A2", 3000));

    // Compares the raw text: removing an id that is not in the list must leave the stored string
    // the same to the last character.
    const QString before = *prefs->getString(SharedPrefsPairedDeviceStore::prefsKey());
    await(store.remove("dev-unknown"));
    EXPECT_EQ(*prefs->getString(SharedPrefsPairedDeviceStore::prefsKey()), before);
    await(store.remove("dev-b"));
    EXPECT_EQ(ids(await(store.loadAll())), QStringList { "dev-a" });
}

TEST(SharedPrefsPairedDeviceStore, AnUnreadableListReadsAsEmptyAndIsNeverOverwritten)
{
    auto prefs = openPrefs();
    SharedPrefsPairedDeviceStore store(prefs);
    ASSERT_TRUE(await(prefs->setString(SharedPrefsPairedDeviceStore::prefsKey(), "")));
    EXPECT_TRUE(await(store.loadAll()).isEmpty());

    const char* broken[] = {
        "not json",
        R"({"deviceId":"x"})",
        "[",
    };
    // None of these texts is a JSON array: one is no JSON, one is a lone object, one is cut off.
    // Loading hides that, but a write built on the empty result would wipe the stored list, so
    // both writers must throw first.
    for (const char* text : broken) {
        ASSERT_TRUE(
            await(prefs->setString(SharedPrefsPairedDeviceStore::prefsKey(), QString::fromUtf8(text))));
        EXPECT_TRUE(await(store.loadAll()).isEmpty()) << text;
        EXPECT_THROW(await(store.upsert(device("dev-n", "N", 1))), PairedDeviceListError) << text;
        EXPECT_THROW(await(store.remove("x")), PairedDeviceListError) << text;
        EXPECT_EQ(prefs->getString(SharedPrefsPairedDeviceStore::prefsKey()), QString::fromUtf8(text));
    }

    // A value of another kind is kept as well.
    ASSERT_TRUE(await(prefs->setInt(SharedPrefsPairedDeviceStore::prefsKey(), 7)));
    EXPECT_TRUE(await(store.loadAll()).isEmpty());
    EXPECT_THROW(await(store.upsert(device("dev-n", "N", 1))), PairedDeviceListError);
    EXPECT_EQ(prefs->getInt(SharedPrefsPairedDeviceStore::prefsKey()), 7);
}

TEST(SharedPrefsPairedDeviceStore, AnUnreadableEntryIsLeftOutAndKeptAsItWas)
{
    auto prefs = openPrefs();
    SharedPrefsPairedDeviceStore store(prefs);
    const QString key = SharedPrefsPairedDeviceStore::prefsKey();
    const QString good = R"({"deviceId":"dev-a","deviceName":"A","pairedAt":"2024-01-02T03:04:05.000Z"})";
    // Each entry is valid JSON with a usable id but fails as a device, through its time or its
    // name. That is why the store can still match it by dev-x.
    const char* unreadable[] = {
        R"({"deviceId":"dev-x","deviceName":"X","pairedAt":"2024-01-02T03:04:05+25:00"})",
        R"({"deviceId":"dev-x","deviceName":"X","pairedAt":"later"})",
        R"({"deviceId":"dev-x","deviceName":7,"pairedAt":"2024-01-02T03:04:05Z"})",
    };
    for (const char* entry : unreadable) {
        SCOPED_TRACE(entry);
        const QString bad = QString::fromUtf8(entry);
        ASSERT_TRUE(await(prefs->setString(key, "[" + bad + "," + good + "]")));
        EXPECT_EQ(ids(await(store.loadAll())), QStringList { "dev-a" });

        // Another device's change keeps the unreadable entry as it was stored.
        await(store.upsert(device("dev-b", "B", 1000)));
        EXPECT_EQ(ids(await(store.loadAll())), (QStringList { "dev-a", "dev-b" }));
        const Json stored = jsonParse(*prefs->getString(key));
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(stored[0], jsonParse(bad));

        // Its own id replaces or removes it.
        await(store.remove("dev-x"));
        // dev-a and dev-b remain. loadAll alone could not show this, as it left dev-x out before
        // the removal as well.
        EXPECT_EQ(jsonParse(*prefs->getString(key)).size(), 2u);
    }
    // The number 1 has no id, so it matches no device; it keeps its place at the front while dev-x
    // goes to the end.
    ASSERT_TRUE(await(prefs->setString(key, R"([1,)" + good + "]")));
    await(store.upsert(device("dev-x", "X", 5)));
    EXPECT_EQ(ids(await(store.loadAll())), (QStringList { "dev-a", "dev-x" }));
    EXPECT_EQ(jsonParse(*prefs->getString(key))[0], 1);
}

TEST(SharedPrefsPairedDeviceStore, CreateUsesTheSharedPreferences)
{
    di::ProviderContainer container;
    auto shared = await(container.readAsync(sharedPrefsProvider));
    auto store = await(SharedPrefsPairedDeviceStore::create(&container));
    await(store->upsert(device("dev-z", "Z", 5)));
    // The store was given only the container, so finding its key in the instance read from the
    // provider shows that both use the same preferences.
    EXPECT_TRUE(shared->containsKey(SharedPrefsPairedDeviceStore::prefsKey()));
}
