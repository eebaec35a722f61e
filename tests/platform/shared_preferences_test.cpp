#include "core/clock.h"
#include "core/di/provider_container.h"
#include "core/shared_prefs_provider.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
QByteArray readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

TEST(SharedPreferences, KeepsEachKindApartAndPersistsIt)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    EXPECT_TRUE(await(prefs->setString("morrowick.text", QString::fromUtf8("你好"))));
    EXPECT_TRUE(await(prefs->setBool("morrowick.flag", true)));
    EXPECT_TRUE(await(prefs->setInt("morrowick.big", 9007199254740993LL)));
    EXPECT_TRUE(await(prefs->setDouble("morrowick.real", 1.0)));
    EXPECT_TRUE(await(prefs->setStringList("morrowick.list", { "a", "", "丙" })));

    auto reopened = SharedPreferences::open(AppPaths::preferencesFile());
    EXPECT_EQ(reopened->getString("morrowick.text"), QString::fromUtf8("你好"));
    EXPECT_EQ(reopened->getBool("morrowick.flag"), true);
    EXPECT_EQ(reopened->getInt("morrowick.big"), 9007199254740993LL);
    EXPECT_EQ(reopened->getDouble("morrowick.real"), 1.0);
    EXPECT_EQ(reopened->getStringList("morrowick.list"), (QStringList { "a", "", "丙" }));
    EXPECT_EQ(reopened->getKeys(),
        (QStringList {
            "morrowick.text", "morrowick.flag", "morrowick.big", "morrowick.real", "morrowick.list" }));

    // A value is only answered for its own kind.
    EXPECT_FALSE(reopened->getInt("morrowick.real"));
    EXPECT_FALSE(reopened->getDouble("morrowick.big"));
    EXPECT_FALSE(reopened->getString("morrowick.flag"));
    EXPECT_FALSE(reopened->getBool("morrowick.missing"));
    EXPECT_FALSE(reopened->getStringList("morrowick.text"));
}

TEST(SharedPreferences, ReadsAreImmediateAndWritesOfOneTurnShareOneSave)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    auto a = prefs->setString("morrowick.a", "1");
    auto b = prefs->setString("morrowick.b", "2");
    EXPECT_EQ(prefs->getString("morrowick.a"), "1"); // memory first
    EXPECT_FALSE(QFile::exists(AppPaths::preferencesFile()));
    EXPECT_TRUE(await(std::move(a)));
    EXPECT_TRUE(await(std::move(b)));
    auto reopened = SharedPreferences::open(AppPaths::preferencesFile());
    EXPECT_EQ(reopened->getString("morrowick.b"), "2");

    EXPECT_TRUE(await(prefs->remove("morrowick.a")));
    EXPECT_FALSE(SharedPreferences::open(AppPaths::preferencesFile())->containsKey("morrowick.a"));
}

TEST(SharedPreferences, ReloadDropsUnsavedMemoryAndNonFiniteRealsAreNotPersisted)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    EXPECT_TRUE(await(prefs->setDouble("morrowick.x", 2.5)));
    EXPECT_FALSE(await(prefs->setDouble("morrowick.x", std::numeric_limits<double>::quiet_NaN())));
    await(prefs->reload());
    EXPECT_EQ(prefs->getDouble("morrowick.x"), 2.5);
}

TEST(SharedPreferences, CorruptFileIsKeptAsideAndTheStoreStartsEmpty)
{
    Clock::setInstance(
        std::make_shared<ManualClock>(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)).toMSecsSinceEpoch()));
    const QString path = AppPaths::preferencesFile();
    struct Case {
        const char* name;
        QByteArray content;
    };
    for (const Case& c : { Case { "truncated", "{\"morrowick.a\": \"x" }, Case { "not an object", "[1,2]" },
             Case { "binary", QByteArray("\xff\xfe\x00", 3) } }) {
        SCOPED_TRACE(c.name);
        QDir(TestHomeListener::home()).removeRecursively();
        QDir().mkpath(TestHomeListener::home());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();

        auto prefs = SharedPreferences::open(path);
        EXPECT_TRUE(prefs->getKeys().isEmpty());
        const QString aside = path + ".broken-20260304050607";
        EXPECT_EQ(readFile(aside), c.content);
        EXPECT_FALSE(QFile::exists(path));

        EXPECT_TRUE(await(prefs->setBool("morrowick.ok", true)));
        EXPECT_EQ(readFile(aside), c.content); // the broken copy is never overwritten
    }
}

TEST(SharedPreferences, ProviderOpensOneInstanceInTheDataRoot)
{
    di::ProviderContainer container;
    auto first = await(container.readAsync(sharedPrefsProvider));
    auto second = await(container.readAsync(sharedPrefsProvider));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->filePath(), QDir(TestHomeListener::home()).filePath("preferences.json"));
}

TEST(AppPaths, EverythingLivesUnderTheDataRootAndIsCreatedOnDemand)
{
    const QString home = TestHomeListener::home();
    EXPECT_EQ(AppPaths::dataRoot(), QDir(home).absolutePath());
    EXPECT_EQ(AppPaths::databasesDir(), QDir(home).filePath("databases"));
    EXPECT_EQ(AppPaths::documentsDir(), QDir(home).filePath("documents"));
    EXPECT_TRUE(QDir(AppPaths::databasesDir()).exists());
    EXPECT_TRUE(QDir(AppPaths::tempDir()).exists());
    EXPECT_TRUE(AppPaths::tempDir().startsWith(home));
}
