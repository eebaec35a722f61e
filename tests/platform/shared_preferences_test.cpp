/*
 * Exercises the preference store kept in a JSON file, and the folders that the application creates
 * for its data. Setters change memory at once and return an awaitable that tells whether the save
 * succeeded, so tests await it before opening a second store on the same path to see what was
 * persisted. Several tests damage the file, block its path or make a rename impossible, and then
 * check that the content on disk is still there. They expect an empty home folder at the start.
 */
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/database.h"
#include "core/files/conversation_file_store.h"
#include "core/files/font_service.h"
#include "core/shared_prefs_provider.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <gtest/gtest.h>

namespace {
// A file that cannot be opened reads as an empty array, which the comparisons below would catch
// because they expect content.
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
    // This is 2^53 + 1, the first positive whole number a double cannot hold. Passing through a
    // floating-point type would turn it into 9007199254740992.
    EXPECT_TRUE(await(prefs->setInt("morrowick.big", 9007199254740993LL)));
    // A real without a fraction must still be a real after reopening; if it were written as a bare
    // 1, getInt() could answer for it.
    EXPECT_TRUE(await(prefs->setDouble("morrowick.real", 1.0)));
    EXPECT_TRUE(await(prefs->setStringList("morrowick.list", { "a", "", "丙" })));

    auto reopened = SharedPreferences::open(AppPaths::preferencesFile());
    EXPECT_EQ(reopened->getString("morrowick.text"), QString::fromUtf8("你好"));
    EXPECT_EQ(reopened->getBool("morrowick.flag"), true);
    EXPECT_EQ(reopened->getInt("morrowick.big"), 9007199254740993LL);
    EXPECT_EQ(reopened->getDouble("morrowick.real"), 1.0);
    EXPECT_EQ(reopened->getStringList("morrowick.list"), (QStringList { "a", "", "丙" }));
    // The keys come back in the order they were written; sorted, "morrowick.big" would be first.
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
    // Neither write is awaited yet, so both belong to one turn of the event loop. The file must
    // not exist until that loop gets to run.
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
    // JSON has no form for NaN, so the save is reported as failed and the file keeps 2.5, which
    // reload() then brings back.
    EXPECT_FALSE(await(prefs->setDouble("morrowick.x", std::numeric_limits<double>::quiet_NaN())));
    await(prefs->reload());
    EXPECT_EQ(prefs->getDouble("morrowick.x"), 2.5);
}

TEST(SharedPreferences, CorruptFileIsKeptAsideAndTheStoreStartsEmpty)
{
    // Stopping the clock makes the name of the set-aside file predictable: the local time given
    // here becomes the digits 20260304050607 after ".broken-".
    Clock::setInstance(
        std::make_shared<ManualClock>(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)).toMSecsSinceEpoch()));
    const QString path = AppPaths::preferencesFile();
    struct Case {
        const char* name;
        QByteArray content;
    };
    // The binary case passes its length of 3 explicitly, since an array built from the literal
    // alone would end before the zero byte.
    for (const Case& c : { Case { "truncated", "{\"morrowick.a\": \"x" }, Case { "not an object", "[1,2]" },
             Case { "binary", QByteArray("\xff\xfe\x00", 3) } }) {
        SCOPED_TRACE(c.name);
        // The clock stands still, so each round would give its broken copy the same name. Emptying
        // the home folder keeps the copy of one round from meeting that of the next.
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
        // The damaged file is moved and not copied, so the usual name stays free until the next
        // save creates a new file there.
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
    // One shared object matters because two stores on the same file would each hold their own
    // memory, and a save by one could undo the other's.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->filePath(), QDir(TestHomeListener::home()).filePath("preferences.json"));
}

TEST(AppPaths, EverythingLivesUnderTheDataRootAndIsCreatedOnDemand)
{
    const QString home = TestHomeListener::home();
    EXPECT_EQ(AppPaths::dataRoot(), QDir(home).absolutePath());
    EXPECT_EQ(AppPaths::databasesDir(), QDir(home).filePath("databases"));
    EXPECT_EQ(AppPaths::documentsDir(), QDir(home).filePath("documents"));
    // Nothing in this test creates the folder, so it has to appear as a side effect of asking for
    // its path.
    EXPECT_TRUE(QDir(AppPaths::databasesDir()).exists());
    EXPECT_TRUE(QDir(AppPaths::tempDir()).exists());
    EXPECT_TRUE(AppPaths::tempDir().startsWith(home));
}

TEST(SharedPreferences, AFileThatCannotBeOpenedIsNeitherSetAsideNorReplaced)
{
    // A folder in the file's place opens like a file that another program holds locked.
    const QString path = AppPaths::preferencesFile();
    ASSERT_TRUE(QDir().mkpath(path));
    // The marker identifies this very folder: finding it at the end shows that the folder was
    // neither moved away nor replaced by a new file.
    QFile(path + "/marker").open(QIODevice::WriteOnly);
    EXPECT_THROW(SharedPreferences::open(path), PreferencesReadError);
    di::ProviderContainer container;
    // A try block takes the place of EXPECT_THROW because the text is checked too: the error has
    // to name the file and pass through the provider with its type intact.
    try {
        await(container.readAsync(sharedPrefsProvider));
        ADD_FAILURE() << "the provider opened an unreadable file";
    } catch (const PreferencesReadError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("无法读取设置文件 preferences.json"));
    }
    EXPECT_TRUE(QFile::exists(path + "/marker"));
    EXPECT_TRUE(QDir(TestHomeListener::home()).entryList({ "preferences.json.broken-*" }).isEmpty());
}

TEST(SharedPreferences, AReloadThatCannotReadTheFileKeepsMemoryAndTheFile)
{
    const QString path = AppPaths::preferencesFile();
    auto prefs = SharedPreferences::open(path);
    ASSERT_TRUE(await(prefs->setString("morrowick.kept", "yes")));
    // The good file is parked under another name and a folder takes its place, so reading and
    // saving both fail while the saved data stays available for the last part of the test.
    ASSERT_TRUE(QFile::rename(path, path + ".real"));
    ASSERT_TRUE(QDir().mkpath(path));

    EXPECT_FALSE(await(prefs->setString("morrowick.unsaved", "1")));
    // What a refused consent does: read the file again to drop what was not saved.
    await(prefs->reload());
    // The file cannot be read at this point, yet the saved key survives and the unsaved one goes.
    // A failed reload therefore returns to the last saved state, neither emptying memory nor
    // leaving it as it was.
    EXPECT_EQ(prefs->getString("morrowick.kept"), "yes");
    EXPECT_FALSE(prefs->containsKey("morrowick.unsaved"));
    EXPECT_FALSE(await(prefs->setString("morrowick.next", "1")));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(QDir(TestHomeListener::home()).entryList({ "preferences.json.broken-*" }).isEmpty());

    // Once the real file is back, the same store can save again, so an unreadable path blocks
    // writing only while it lasts. The earlier key must still be in the file after that save.
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QFile::rename(path + ".real", path));
    EXPECT_TRUE(await(prefs->setString("morrowick.next", "2")));
    auto reopened = SharedPreferences::open(path);
    EXPECT_EQ(reopened->getString("morrowick.kept"), "yes");
    EXPECT_EQ(reopened->getString("morrowick.next"), "2");
}

TEST(SharedPreferences, ADamagedFileThatCannotBeSetAsideIsNeverOverwritten)
{
    // No room for the ".broken-<time>" suffix in a name this long, so the rename fails.
    const QString path = QDir(TestHomeListener::home()).filePath(QString(250, QLatin1Char('p')));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"morrowick.a\": ");
    f.close();

    auto prefs = SharedPreferences::open(path);
    EXPECT_TRUE(prefs->getKeys().isEmpty());
    // The store opens but refuses to save, because the damaged original still sits at its path and
    // a save would destroy the only copy.
    EXPECT_FALSE(prefs->isWritable());
    EXPECT_FALSE(await(prefs->setBool("morrowick.ok", true)));
    EXPECT_EQ(prefs->getBool("morrowick.ok"), true); // memory still answers
    EXPECT_EQ(readFile(path), "{\"morrowick.a\": ");
}

TEST(SharedPreferences, AWriteOfTheLastTurnBeforeQuittingIsSaved)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    // Deliberately not awaited, so the save is still pending when the end of the application is
    // announced.
    auto write = prefs->setString("morrowick.last", "saved");
    EXPECT_FALSE(QFile::exists(AppPaths::preferencesFile()));
    // What QCoreApplication::exec() announces on its way out, before the next turn could run.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    // The file is checked before the write is awaited: awaiting runs the event loop, which could
    // do the save by itself and hide a missing reaction to aboutToQuit.
    EXPECT_EQ(SharedPreferences::open(AppPaths::preferencesFile())->getString("morrowick.last"), "saved");
    EXPECT_TRUE(await(std::move(write)));
}

TEST(AppPaths, FoldersAreCreatedForTheUserAloneAndSecretFilesStayPrivate)
{
    const QString fresh = TestHomeListener::home() + "/fresh";
    // Neither "fresh" nor "root" exists yet, so the parent that gets created on the way is tested
    // for tight permissions as well.
    qputenv("MORROWICK_HOME", (fresh + "/root").toUtf8());
    // Calling these functions is what creates the folders; the loop further down only inspects the
    // result.
    const QString folders[] = {
        AppPaths::dataRoot(),
        fresh,
        AppPaths::databasesDir(),
        AppPaths::documentsDir(),
        AppPaths::tempDir(),
        ConversationFileStore::rootDir(),
        FontService::fontsDir(),
    };
    // The database lies in a folder of its own that does not exist yet, so opening it has to
    // create that folder, which is checked after the loop.
    auto db = await(Database::open(fresh + "/root/elsewhere/x.db"));
    constexpr auto ownerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& folder : folders) {
        // The owner needs to read, write and enter, while group and others get nothing; together
        // that is mode 0700.
        const QFileDevice::Permissions p = QFileInfo(folder).permissions();
        EXPECT_EQ(p & ownerAll, ownerAll) << folder.toStdString();
        EXPECT_EQ(p & others, QFileDevice::Permissions()) << folder.toStdString();
    }
    EXPECT_EQ(QFileInfo(fresh + "/root/elsewhere").permissions() & others, QFileDevice::Permissions());

    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    ASSERT_TRUE(await(prefs->setString("morrowick.x", "1")));
    // Called for its side effect of writing the key file, whose permissions are checked next; the
    // returned protector is not needed.
    AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot());
    for (const QString& file :
        { AppPaths::preferencesFile(), AppPaths::dataRoot() + "/" + AesGcmSecretProtector::keyFileName() })
        EXPECT_EQ(QFileInfo(file).permissions() & others, QFileDevice::Permissions()) << file.toStdString();
}
