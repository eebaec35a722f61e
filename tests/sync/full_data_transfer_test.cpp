/*
 * Packs an installation's database, settings and deletion log into a zip, then brings such
 * packages, hand-made ones and bare database files back over live data. The tests go through
 * exportNow and importNow, which share one service, one set of prefs and one secret store;
 * refusals go through expectRefused, which also compares the data before and after. SetUp has to
 * build the secret store before an import can run. The Unix-only part at the end swaps in a
 * snapshot adapter that looks at the permissions of the temporary copies while they still exist.
 */
#include "backup_fixture.h"
#include "crafted_database_file.h"
#include "support/zip_builder.h"

#include "base/json.h"
#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/private_temp_folder.h"
#include "sync/backup_error.h"
#include "sync/full_data_transfer_service.h"
#include "sync/package_archive_reader.h"

#include <QRegularExpression>

namespace {

// These texts are long and distinctive, so finding one in raw package bytes cannot be chance.
// kEndpointKey is stored twice in the round trip test: once as a secret and once in clear inside a
// setting.
const QString kApiKey = QStringLiteral("sk-live-0123456789abcdef");
const QString kEndpointKey = QStringLiteral("sk-endpoint-secret-42");
const QString kCosKey = QStringLiteral("cos-secret-key-xyz");

// Adds a secret store over the fixture's own prefs, so a test can look for a secret brought in by
// a package both through the store and as a plain setting.
class FullDataTransferTest : public BackupFixture {
protected:
    void SetUp() override
    {
        // The base part goes first because the store built next is handed the prefs that come from
        // the base class.
        BackupFixture::SetUp();
        // The protector gets a fixed key of 32 bytes, the length AES-256 takes, so what the tests
        // store can be read back within the same run.
        secrets = std::make_shared<PrefsSecretStore>(
            prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));
    }

    FullDataExportResult exportNow()
    {
        // Each call gets a fresh real snapshot adapter. The permissions test calls exportAll
        // itself, because it has to pass its own adapter here.
        return await(FullDataTransferService::exportAll(
            service, lock, prefs, std::make_shared<PlatformDbSnapshotAdapter>()));
    }

    FullDataImportResult importNow(const QByteArray& bytes, FullDataTransferService::ImportLimits limits = {})
    {
        // A BackupError leaves this helper unhandled, which expectRefused relies on. Tests that
        // need a tighter cap change one member of the limits and leave the others at their
        // defaults.
        return await(FullDataTransferService::importAll(service, bytes, prefs, secrets, limits));
    }

    // Importing must fail with a text containing `expected` and change nothing.
    void expectRefused(
        const QByteArray& bytes, const QString& expected, FullDataTransferService::ImportLimits limits = {})
    {
        // The state is taken before the import, so a refusal that comes only after something was
        // already overwritten shows up as a difference.
        const QStringList before = contents();
        // A missing theme and an empty one both become an empty text, so the check also works for
        // tests that never set a theme.
        const QString theme = prefs->getString(QStringLiteral("morrowick.theme_mode")).value_or(QString());
        try {
            // An import that returns normally records a failure and goes on, so the checks below
            // still tell what it changed. Only BackupError is caught; another kind of exception
            // ends the test as a failure.
            importNow(bytes, limits);
            ADD_FAILURE() << "import succeeded";
        } catch (const BackupError& error) {
            // Looking for a part of the message lets callers pass just the telling words, such as
            // 过大, where the full text carries more detail.
            EXPECT_TRUE(error.message().contains(expected)) << error.message().toStdString();
        }
        EXPECT_EQ(contents(), before);
        EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.theme_mode")).value_or(QString()), theme);
        EXPECT_TRUE(tempFolderIsEmpty()) << "temporary files are removed";
    }

    // Builds a well-formed database with the given number of messages and returns its file's
    // bytes. The tag is part of the file name, so databases used side by side in a test need
    // different tags.
    static QByteArray databaseBytes(const QString& tag, int messages)
    {
        const QString path = QDir(TestHomeListener::home()).filePath(tag + QStringLiteral("-fixture.db"));
        makeAppDatabase(path, tag, messages);
        QFile file(path);
        // EXPECT and not ASSERT, since GoogleTest's fatal assertions can only be used in functions
        // that return void.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // Nothing left but the private folder, and nothing in it.
    static bool tempFolderIsEmpty()
    {
        // Hidden is needed because the temporary copies have names that begin with a dot, which a
        // plain listing on Unix leaves out; without it a leftover would go unnoticed.
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
        const QString privateFolder = PrivateTempFolder::path();
        // The list must equal exactly one name, so a stray file beside the private folder fails
        // the check just as one inside it does.
        return QDir(AppPaths::tempDir()).entryList(all) == QStringList { QFileInfo(privateFolder).fileName() }
        && QDir(privateFolder).entryList(all).isEmpty();
    }

    // Handed to every importNow call, so a test can store a secret first and see afterwards
    // whether the import replaced it.
    std::shared_ptr<SecretStore> secrets;
};

// The first half exports and looks inside the package; the second changes the live state and
// imports the same bytes. The settings cover string, int, double, bool and string list, so each
// stored type makes the trip at least once.
TEST_F(FullDataTransferTest, APackageRoundTripsDataAndSettingsButNoSecret)
{
    fillConversation(db, QStringLiteral("A"), 20);
    await(prefs->setString(QStringLiteral("morrowick.theme_mode"), QStringLiteral("dark")));
    await(prefs->setInt(QStringLiteral("morrowick.chat_render_limit"), 40));
    await(prefs->setDouble(QStringLiteral("morrowick.memory.keep_ratio"), 0.25));
    await(prefs->setBool(QStringLiteral("morrowick.cos.auto_startup_enabled"), false));
    await(prefs->setStringList(
        QStringLiteral("morrowick.recent_tags"), { QStringLiteral("m1"), QStringLiteral("m2") }));
    // Set to true here so that its absence from the package further down shows it was left out,
    // and not that it never existed.
    await(prefs->setBool(QStringLiteral("morrowick.privacy.v1.deepSeek"), true));
    // This one record is followed through the test: it must equal the log entry of the package and
    // still be a single record after the import.
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-gone")));
    await(secrets->write(SecretStore::deepSeekApiKey(), kApiKey));
    await(secrets->write(SecretStore::endpointKeyFor(QStringLiteral("mine")), kEndpointKey));
    await(secrets->write(SecretStore::cosSecretKey(), kCosKey));
    // Left over from an older version: a key in clear inside a settings text.
    await(prefs->setString(QStringLiteral("morrowick.ai_endpoints.v1"),
        QStringLiteral(
            "[{\"name\":\"mine\",\"baseUrl\":\"https://x.example\",\"apiKey\":\"%1\",\"models\":[]}]")
            .arg(kEndpointKey)));

    // The pattern is anchored at both ends, so text before or after the expected name fails too.
    // The digits themselves are not checked against the clock.
    const FullDataExportResult exported = exportNow();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Morrowick-all-data-\\d{8}-\\d{6}\\.zip$"))
                    .match(exported.suggestedFileName)
                    .hasMatch())
        << exported.suggestedFileName.toStdString();
    // This searches the package as it would lie on disk. Compression can hide a text from such a
    // search, which is why the settings and the database are searched again once inflated.
    for (const QString& secret : { kApiKey, kEndpointKey, kCosKey })
        EXPECT_FALSE(exported.bytes.contains(secret.toUtf8())) << secret.toStdString();

    const PackageArchiveReader archive(exported.bytes);
    // Fatal, because the lines below index the entries directly. The order is part of what is
    // checked: other tests here also take entry 0 as the manifest and entry 2 as the settings.
    ASSERT_EQ(archive.entries().size(), 4);
    EXPECT_EQ(archive.entries()[0].path, QStringLiteral("manifest.json"));
    EXPECT_EQ(archive.entries()[1].path, QStringLiteral("database.db"));
    EXPECT_EQ(archive.entries()[2].path, QStringLiteral("prefs.json"));
    // The deletion log goes with the data, as an overwrite sends it, and apart from the settings.
    EXPECT_EQ(archive.entries()[3].path, QStringLiteral("deletion_log.json"));
    EXPECT_EQ(
        QString::fromUtf8(archive.read(archive.entries()[3], 1 << 20)), deletionLog.current().toJsonText());
    const QByteArray prefsText = archive.read(archive.entries()[2], 1 << 20);
    const QByteArray database = archive.read(archive.entries()[1], 1 << 30);
    // kEndpointKey was also written in clear into the ai_endpoints text, so this fails if that
    // setting is exported as it stands, even though the secret store itself is left out.
    for (const QString& secret : { kApiKey, kEndpointKey, kCosKey }) {
        EXPECT_FALSE(prefsText.contains(secret.toUtf8()));
        EXPECT_FALSE(database.contains(secret.toUtf8()));
    }
    const Json settings = jsonParse(prefsText);
    const Json manifest = jsonParse(archive.read(archive.entries()[0], 1 << 20));
    EXPECT_EQ(manifest["format"], "morrowick-full-backup-v1");
    EXPECT_EQ(manifest["deviceName"], "PC");
    // dbBytes is the size of the inflated database, not of its compressed entry, so a reader can
    // compare it with what it unpacked.
    EXPECT_EQ(manifest["dbBytes"].get<qint64>(), database.size());
    // The count is the number of top-level settings, and the manifest, the export result and later
    // the import result must all agree on it.
    EXPECT_EQ(manifest["prefsCount"].get<int>(), int(settings.size()));
    EXPECT_EQ(exported.prefsCount, int(settings.size()));
    // The trailing Z marks the time as UTC in ISO 8601, so the text means the same moment on a
    // machine in another time zone.
    EXPECT_TRUE(QString::fromStdString(manifest["exportedAt"].get<std::string>()).endsWith(QLatin1Char('Z')));
    QStringList keys;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        keys << QString::fromStdString(it.key());
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    // The deletion log has its own entry in the package; a second copy among the settings could
    // disagree with it.
    EXPECT_FALSE(keys.contains(QStringLiteral("morrowick.killer_file.v1")));
    EXPECT_FALSE(keys.contains(QStringLiteral("morrowick.privacy.v1.deepSeek")));
    // Each setting travels as an object with its type beside its value, because JSON alone does
    // not tell an int from a double that happens to be whole.
    EXPECT_EQ(settings["morrowick.theme_mode"], Json({ { "type", "string" }, { "value", "dark" } }));
    EXPECT_EQ(settings["morrowick.chat_render_limit"]["type"], "int");
    EXPECT_EQ(settings["morrowick.memory.keep_ratio"]["type"], "double");
    EXPECT_EQ(settings["morrowick.cos.auto_startup_enabled"]["value"], false);
    EXPECT_EQ(settings["morrowick.recent_tags"]["type"], "stringList");
    EXPECT_TRUE(tempFolderIsEmpty());

    // Change everything, then bring the package back.
    fillConversation(db, QStringLiteral("B"), 5);
    await(prefs->setString(QStringLiteral("morrowick.theme_mode"), QStringLiteral("light")));
    await(prefs->setInt(QStringLiteral("morrowick.chat_render_limit"), 10));
    // This key is not in the package. It must survive the import, which shows that settings are
    // written over the present ones without clearing them first.
    await(prefs->setString(QStringLiteral("morrowick.only_here"), QStringLiteral("stays")));
    const FullDataImportResult imported = importNow(exported.bytes);
    EXPECT_EQ(imported.dbBytes, database.size());
    EXPECT_TRUE(imported.hadPrefs);
    EXPECT_EQ(imported.prefsRestored, int(settings.size()));
    // Exactly 20 means the messages added after the export are gone: the database is replaced, not
    // merged, while the settings are merged key by key.
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 20);
    EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.theme_mode")), QStringLiteral("dark"));
    EXPECT_EQ(prefs->getInt(QStringLiteral("morrowick.chat_render_limit")), 40);
    EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.only_here")), QStringLiteral("stays"));
    EXPECT_EQ(secrets->read(SecretStore::deepSeekApiKey()), kApiKey) << "this machine's key is untouched";
    // What this device deleted stays logged, here and in the log the package brought.
    ASSERT_EQ(deletionLog.current().size(), 1);
    // The live log and the package's log hold the same deletion, so a size of one shows that it is
    // not entered twice.
    EXPECT_EQ(deletionLog.current().records().front().identityKey(), QStringLiteral("c|conv-gone"));
    // The import first backs up the data it is about to replace, and that backup is marked with
    // its own reason.
    EXPECT_EQ(await(service->list()).first().reason, QStringLiteral("import"));
    EXPECT_TRUE(tempFolderIsEmpty());
}

// Only bytes are passed, without a file name, so the importer has to tell a database from a zip by
// its content. The counts 2 and 7 differ, so the result shows which data is live afterwards.
TEST_F(FullDataTransferTest, ABareDatabaseFileImportsWithoutSettings)
{
    fillConversation(db, QStringLiteral("live"), 2);
    const QByteArray bytes = databaseBytes(QStringLiteral("bare"), 7);
    const FullDataImportResult result = importNow(bytes);
    EXPECT_FALSE(result.hadPrefs);
    EXPECT_EQ(result.prefsRestored, 0);
    EXPECT_EQ(result.dbBytes, bytes.size());
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 7);
}

// A package's database is checked and read as a backup is: an index that misses rows of its
// table refuses it; an older version's file takes the values its missing columns imply.
TEST_F(FullDataTransferTest, APackagesDatabaseIsCheckedAndReadAsABackupIs)
{
    fillConversation(db, QStringLiteral("live"), 2);
    // databaseBytes makes only well-formed files; this reads back the crafted ones, which are
    // built at a path chosen by the test.
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    const QString twin = home.filePath(QStringLiteral("twin-package.db"));
    CraftedDatabaseFile::writeTwinRowFile(twin, QStringLiteral("m-twin"));
    // The expected text is worded for restoring a backup, so it also shows that an import is
    // refused by the check that guards a restore.
    expectRefused(bytesOf(twin), QStringLiteral("备份文件已损坏，已取消回溯，当前数据未改动。"));

    const QString older = home.filePath(QStringLiteral("older-package.db"));
    // This file lacks the title and updated_at columns of conversations. Its chat_messages table
    // has updated_at, but the row leaves it NULL, so a missing column and a missing value are both
    // covered.
    CraftedDatabaseFile::withConnection(older, [](SqlExecutor& sql) {
        sql.execute(QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY, created_at INTEGER)"));
        sql.execute(QStringLiteral("INSERT INTO conversations VALUES ('c-old', 4000)"));
        sql.execute(QStringLiteral(
            "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT "
            "NULL, "
            "content TEXT NOT NULL, attachments TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at "
            "INTEGER, "
            "device_id TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, version_vector TEXT NOT NULL)"));
        sql.execute(
            QStringLiteral("INSERT INTO chat_messages VALUES ('m-old', 'c-old', 'user', 'old', '[]', 3000, "
                           "NULL, 'dev-o', 0, '{}')"));
    });
    importNow(bytesOf(older));
    // One row, and not the two live ones beside it, shows that the older file took the place of
    // the live database.
    EXPECT_EQ(contents(), QStringList { QStringLiteral("old") });
    const SqlRows conversation
        = await(db->rawQuery(QStringLiteral("SELECT title, created_at, updated_at FROM conversations")));
    ASSERT_EQ(conversation.size(), 1);
    // A null title would pass as well, since Qt treats a null and an empty QString as equal; what
    // matters is that no text is made up.
    EXPECT_EQ(conversation.first().value(QStringLiteral("title")).toString(), QString());
    // With no updated_at in the file, the value comes from the row's own created_at: 4000 for the
    // conversation and, below, 3000 for the message whose updated_at was NULL.
    EXPECT_EQ(conversation.first().value(QStringLiteral("updated_at")).toLongLong(), 4000);
    const SqlRows message = await(db->rawQuery(QStringLiteral("SELECT updated_at FROM chat_messages")));
    EXPECT_EQ(message.first().value(QStringLiteral("updated_at")).toLongLong(), 3000);
}

// The four databases hold 1, 2, 3 and 4 messages, so the row count after an import tells which one
// was taken.
TEST_F(FullDataTransferTest, WhichDatabaseOfAPackageIsUsed)
{
    const QByteArray other = databaseBytes(QStringLiteral("other"), 1);
    const QByteArray named = databaseBytes(QStringLiteral("named"), 2);
    const QByteArray a = databaseBytes(QStringLiteral("a"), 3);
    const QByteArray b = databaseBytes(QStringLiteral("b"), 4);

    // The entry called database.db wins although it comes second and lies in a folder: the result
    // is 2 messages, not the 1 of other.db.
    importNow(buildZip(
        { { QStringLiteral("data/other.db"), other }, { QStringLiteral("data/database.db"), named } }));
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 2);
    // No manifest needed, and without a database.db the first .db wins.
    importNow(buildZip({ { QStringLiteral("a.db"), a }, { QStringLiteral("b.db"), b } }));
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 3);
}

// Only the settings file at the root counts, as the export writes it, and it alone is inflated
// and parsed, once: any number of others elsewhere in the package cost nothing and change
// nothing, whatever they hold.
TEST_F(FullDataTransferTest, OnlyTheSettingsAtTheRootAreRead)
{
    const QByteArray database = databaseBytes(QStringLiteral("root"), 2);
    const QByteArray ours(R"({"morrowick.theme_mode": {"type": "string", "value": "dark"}})");
    // chat_render_limit appears only in this file. If it turns up after an import, a nested file
    // was read, even where the root file wrote its theme last and so hid the other value.
    const QByteArray nested(R"({"morrowick.theme_mode": {"type": "string", "value": "light"},
        "morrowick.chat_render_limit": {"type": "int", "value": 3}})");
    // Inflates far beyond the cap for settings and is no JSON at all: reading it fails either way.
    const QByteArray hostile = QByteArray(1 << 20, '{');
    FullDataTransferService::ImportLimits limits;
    // 64 KiB is ample for the root file, while the broken one inflates to 1 MiB, sixteen times the
    // cap.
    limits.maxPrefsBytes = 64 * 1024;

    struct Case {
        const char* name;
        QList<ZipItem> entries;
        // The theme afterwards; none when no settings were read.
        std::optional<QString> theme;
    };
    // The database stands at index 0 and 23 nested files follow: the even ones well-formed with
    // the wrong theme, the odd ones broken.
    QList<ZipItem> many { { QStringLiteral("database.db"), database } };
    for (int i = 0; i < 23; ++i)
        many.append({ QStringLiteral("copy%1/prefs.json").arg(i), i % 2 ? hostile : nested });
    // Index 12 puts the root file after the database and copy0 to copy10, so nested files come
    // both before and after it. Taking the first or the last settings file would give a wrong
    // result.
    many.insert(12, { QStringLiteral("prefs.json"), ours });
    const QList<Case> cases {
        { "a settings file in a folder after the root one",
            { { QStringLiteral("database.db"), database }, { QStringLiteral("prefs.json"), ours },
                { QStringLiteral("data/prefs.json"), nested } },
            QStringLiteral("dark") },
        { "only a settings file in a folder",
            { { QStringLiteral("database.db"), database }, { QStringLiteral("data/prefs.json"), nested } },
            std::nullopt },
        { "a broken one in a folder",
            { { QStringLiteral("data/prefs.json"), hostile }, { QStringLiteral("database.db"), database },
                { QStringLiteral("prefs.json"), ours } },
            QStringLiteral("dark") },
        { "24 settings files, one at the root", many, QStringLiteral("dark") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a theme written by an earlier case would still be there, and the case that
        // expects none would fail while a case that read nothing could pass.
        await(prefs->clear());
        const FullDataImportResult result = importNow(buildZip(c.entries), limits);
        EXPECT_EQ(count(QStringLiteral("chat_messages")), 2);
        EXPECT_EQ(result.hadPrefs, c.theme.has_value());
        // Only the theme is in the root file, so one setting is restored; without a root file the
        // count is zero and hadPrefs is false.
        EXPECT_EQ(result.prefsRestored, c.theme ? 1 : 0);
        EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.theme_mode")), c.theme);
        EXPECT_FALSE(prefs->containsKey(QStringLiteral("morrowick.chat_render_limit")));
        EXPECT_TRUE(tempFolderIsEmpty());
    }
}

// Each package fails for a different reason, and expectRefused checks every time that the three
// live messages are still there.
TEST_F(FullDataTransferTest, PackagesWithoutAUsableDatabaseAreRefused)
{
    fillConversation(db, QStringLiteral("live"), 3);
    const QString noDatabase = QStringLiteral("备份包内未找到有效的 SQLite 数据库（database.db）。");
    // The right name is not enough: an entry called database.db whose content is plain text counts
    // as no database at all, with the same message as a package that has none.
    expectRefused(buildZip({ { QStringLiteral("database.db"), QByteArray("not sqlite at all, just text") } }),
        noDatabase);
    expectRefused(buildZip({ { QStringLiteral("prefs.json"), QByteArray("{}") } }), noDatabase);
    // These bytes are neither a zip nor a database, so the message names both kinds of file that
    // could have been chosen.
    expectRefused(QByteArray("hello, I am a text file"),
        QStringLiteral("无法解析文件，请选择导出的 Morrowick 全量数据压缩包（.zip）或数据库备份（.db）。"));
    // The database here could be imported by itself. The broken settings must still stop the whole
    // import before the data is replaced, or the user would be left with new data and old
    // settings.
    expectRefused(buildZip({ { QStringLiteral("database.db"), databaseBytes(QStringLiteral("p"), 1) },
                      { QStringLiteral("prefs.json"), QByteArray("{broken") } }),
        QStringLiteral("prefs.json"));
}

// The deletion log goes with a package's data: an entry that holds no log is a damaged package,
// refused before anything is unpacked. Imported without it, what the device that made the
// package had deleted would come back here. This device's data, settings and log stay as they are.
TEST_F(FullDataTransferTest, APackageWhoseDeletionLogHoldsNoLogIsRefused)
{
    fillConversation(db, QStringLiteral("live"), 3);
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-gone")));
    // expectRefused compares messages and the theme but not the deletion log, so the log is kept
    // here and compared after every case.
    const QString logBefore = deletionLog.current().toJsonText();
    const QByteArray good = databaseBytes(QStringLiteral("good"), 2);
    struct Case {
        const char* name;
        QByteArray entry;
    };
    // The cases cover text that does not parse, valid JSON of the wrong kind, and entries with
    // nothing in them. The last two matter because they could easily be taken for a log without
    // records.
    const Case cases[] = {
        { "not JSON", "[{\"kind\":" },
        { "an object, not a list", R"({"kind":"conversation","id":"c1"})" },
        { "a text", R"("[]")" },
        { "empty", "" },
        { "blank", " \n " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(buildZip({ { QStringLiteral("database.db"), good },
                          { QString::fromLatin1(FullDataTransferService::kDeletionLogEntry), c.entry } }),
            QStringLiteral("备份包内的删除记录（deletion_log.json）无法解析，已取消导入，当前数据未改动。"));
        EXPECT_EQ(deletionLog.current().toJsonText(), logBefore);
    }
    // An empty list is a log: the package imports.
    const QStringList before = contents();
    importNow(buildZip({ { QStringLiteral("database.db"), good },
        { QString::fromLatin1(FullDataTransferService::kDeletionLogEntry), QByteArray("[]") } }));
    // The package holds two messages where the live data had three, so the contents must differ
    // once it is accepted.
    EXPECT_NE(contents(), before);
}

// Every package here has a good database at its core, so the refusal can only come from the path,
// the damage or the size that the case adds.
TEST_F(FullDataTransferTest, HostileArchivesAreRefused)
{
    fillConversation(db, QStringLiteral("live"), 3);
    const QByteArray good = databaseBytes(QStringLiteral("good"), 2);
    const QString unsafe = QStringLiteral("不安全的文件路径");
    // The paths climb out at the start, climb out from inside a folder, start at the root, name a
    // drive, and climb with backslashes. The last two are plain file names on Unix but paths on
    // Windows, and are refused on both.
    expectRefused(buildZip({ { QStringLiteral("../database.db"), good } }), unsafe);
    expectRefused(buildZip({ { QStringLiteral("data/../../database.db"), good } }), unsafe);
    expectRefused(buildZip({ { QStringLiteral("/tmp/database.db"), good } }), unsafe);
    expectRefused(buildZip({ { QStringLiteral("C:\\Users\\database.db"), good } }), unsafe);
    expectRefused(buildZip({ { QStringLiteral("..\\database.db"), good } }), unsafe);
    // Here the database is acceptable and unpacks to a harmless name; the second entry, with its
    // extra flag set, is enough to refuse the whole package.
    expectRefused(
        buildZip({ { QStringLiteral("database.db"), good }, { QStringLiteral("link"), "/etc", true } }),
        unsafe);

    // Truncated: the directory at the end is gone.
    const QByteArray whole = buildZip({ { QStringLiteral("database.db"), good } });
    expectRefused(whole.left(whole.size() / 2), QStringLiteral("无法解析文件"));
    // A zip ends with a directory record of at least 22 bytes, so cutting 5 bytes leaves that
    // record incomplete although all the file data is still there.
    expectRefused(whole.left(whole.size() - 5), QStringLiteral("无法解析文件"));

    // A bomb: far more inflated data than allowed.
    QByteArray zeros = good;
    // The zeros follow a real database, so the entry still begins as SQLite does and only its size
    // can be the reason. 32 MiB of zeros compress to very little, so the package itself stays
    // small.
    zeros.append(QByteArray(32 * 1024 * 1024, '\0'));
    FullDataTransferService::ImportLimits tight;
    // 8 MiB is a quarter of the appended zeros alone, so the entry is over the cap whatever the
    // size of the database before them.
    tight.maxDatabaseBytes = 8 * 1024 * 1024;
    expectRefused(buildZip({ { QStringLiteral("database.db"), zeros } }), QStringLiteral("过大"), tight);

    // A deletion log past what the reader takes.
    FullDataTransferService::ImportLimits smallLog;
    // The log inflates to 1 MiB against a cap of 64 KiB. It is not valid JSON either, but the
    // expected message is about size, so the cap applies before the parser sees it.
    smallLog.maxDeletionLogBytes = 64 * 1024;
    expectRefused(buildZip({ { QStringLiteral("database.db"), good },
                      { QStringLiteral("deletion_log.json"), QByteArray(1 << 20, '[') } }),
        QStringLiteral("过大"), smallLog);

    // A header that understates the inflated size.
    QByteArray forged = buildZip({ { QStringLiteral("database.db"), zeros } });
    // The header now claims 4096 bytes for an entry that inflates to more than 32 MiB. No tight
    // limit is passed, so the refusal does not depend on the cap used above.
    forgeDeclaredSize(forged, "database.db", 4096);
    expectRefused(forged, QStringLiteral("已拒绝导入"));
}

// Calls restorePrefs directly, without a package or a database, to try each type and each kind of
// setting that has to be skipped.
TEST_F(FullDataTransferTest, SettingsAreWrittenBackByType)
{
    const Json settings = jsonParse(QByteArray(R"({
        "morrowick.theme_mode": {"type": "string", "value": "dark"},
        "morrowick.accent_color": {"type": "int", "value": "not a number"},
        "morrowick.chat_render_limit": {"type": "int", "value": 37.9},
        "morrowick.memory.keep_ratio": {"type": "double", "value": 1},
        "morrowick.cos.auto_rounds_enabled": {"type": "bool", "value": false},
        "morrowick.recent_tags": {"type": "stringList", "value": ["a", 2]},
        "morrowick.cos.secret_key": {"type": "string", "value": "from-package"},
        "morrowick.deepseek_api_key": {"type": "stringList", "value": ["leak"]},
        "morrowick.killer_file.v1": {"type": "string", "value": "[]"},
        "morrowick.privacy.v1.deepSeek": {"type": "bool", "value": true},
        "morrowick.odd": {"type": "map", "value": {}},
        "morrowick.not_an_object": 5
    })"));
    const int written = await(FullDataTransferService::restorePrefs(prefs, settings, secrets));
    // Of the twelve settings five are written: the theme, the render limit, the ratio, the bool
    // and the tag list. The other seven are skipped without failing the call.
    EXPECT_EQ(written, 5);
    EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.theme_mode")), QStringLiteral("dark"));
    // A value that does not fit its declared type is passed over; no zero or other default is
    // stored in its place.
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("morrowick.accent_color")));
    // 37.9 becomes 37: the fraction is cut off, not rounded.
    EXPECT_EQ(prefs->getInt(QStringLiteral("morrowick.chat_render_limit")), 37);
    // The package has a whole number under the type double. It is accepted, since JSON writers may
    // drop the fraction of 1.0.
    EXPECT_EQ(prefs->getDouble(QStringLiteral("morrowick.memory.keep_ratio")), 1.0);
    EXPECT_EQ(prefs->getBool(QStringLiteral("morrowick.cos.auto_rounds_enabled")), false);
    // The number 2 in the list becomes the text "2"; one element of another type does not cost the
    // whole list.
    EXPECT_EQ(prefs->getStringList(QStringLiteral("morrowick.recent_tags")),
        (QStringList { QStringLiteral("a"), QStringLiteral("2") }));
    // A package never carries secrets: one that does is not ours, and nothing of it is kept.
    EXPECT_TRUE(secrets->read(SecretStore::cosSecretKey()).isEmpty());
    // The secret must be absent from the plain settings as well as from the store, or it would lie
    // there in clear.
    EXPECT_FALSE(prefs->containsKey(SecretStore::cosSecretKey()));
    // The package gives this key as a string list, so the key must be recognised by its name and
    // not by the type it claims.
    EXPECT_TRUE(secrets->read(SecretStore::deepSeekApiKey()).isEmpty());
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("morrowick.killer_file.v1")));
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("morrowick.privacy.v1.deepSeek")));
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("morrowick.odd")));
}

// Settings that decide where data is sent, and the credentials for it, are tried both where this
// device has a value and where it has none: a package may neither replace the one nor fill in the
// other.
TEST_F(FullDataTransferTest, APackageCannotRedirectSyncOrBringSecrets)
{
    // Where this device syncs to, and with which credentials, stays as this user set it.
    struct Route {
        QString key;
        // Empty means that this device has no such setting; the key must then still be absent
        // after the import.
        QString ours;
        QString theirs;
    };
    const QList<Route> routes {
        { QStringLiteral("morrowick.cos.endpoint"), QString(),
            QStringLiteral("https://collector.example:443") },
        { QStringLiteral("morrowick.cos.bucket"), QStringLiteral("mine-1250000000"),
            QStringLiteral("theirs-1250000001") },
        { QStringLiteral("morrowick.cos.region"), QStringLiteral("ap-guangzhou"),
            QStringLiteral("ap-beijing") },
        { QStringLiteral("morrowick.signaling.host"), QString(), QStringLiteral("relay.example") },
        { QStringLiteral("morrowick.signaling.path"), QString(), QStringLiteral("/mitm") },
        { QStringLiteral("morrowick.signaling.key"), QString(), QStringLiteral("theirs") },
        { QStringLiteral("morrowick.stun.hosts"), QString(), QStringLiteral("[\"stun.example\"]") },
    };
    for (const Route& route : routes)
        if (!route.ours.isEmpty())
            await(prefs->setString(route.key, route.ours));
    // Handled apart from the routes because the port is an int, while a Route holds texts.
    await(prefs->setInt(QStringLiteral("morrowick.signaling.port"), 443));
    await(prefs->setString(QStringLiteral("morrowick.theme_mode"), QStringLiteral("light")));
    // Only the id is set and the secret key is left unset, so the import is tested against both an
    // existing credential and a missing one.
    await(secrets->write(SecretStore::cosSecretId(), QStringLiteral("my-id")));

    // What we export carries none of it.
    const Json exported = FullDataTransferService::serializePrefs(*prefs);
    // Keys that were never set would be absent anyway; it is the bucket, the region and the port
    // that show the export leaves routes out.
    for (const Route& route : routes)
        EXPECT_FALSE(exported.contains(route.key.toStdString())) << route.key.toStdString();
    EXPECT_FALSE(exported.contains("morrowick.signaling.port"));

    // The export would not write these keys, so the settings are put together by hand, each in the
    // same form of type and value that a real package uses.
    Json crafted = Json::object();
    for (const Route& route : routes)
        crafted[route.key.toStdString()]
            = Json({ { "type", "string" }, { "value", route.theirs.toStdString() } });
    crafted["morrowick.signaling.port"] = Json({ { "type", "int" }, { "value", 9 } });
    crafted["morrowick.cos.secret_id"] = Json({ { "type", "string" }, { "value", "their-id" } });
    crafted["morrowick.cos.secret_key"] = Json({ { "type", "string" }, { "value", "their-key" } });
    crafted["morrowick.deepseek_api_key"] = Json({ { "type", "string" }, { "value", "sk-theirs" } });
    crafted["morrowick.endpoint_key.mine"] = Json({ { "type", "string" }, { "value", "sk-theirs" } });
    crafted["morrowick.ai_endpoints.v1"] = Json({ { "type", "string" },
        { "value", "[{\"name\":\"x\",\"baseUrl\":\"https://x.example\",\"apiKey\":\"sk-theirs\"}]" } });
    // The one ordinary setting in the package. It must go through, which shows that the forbidden
    // keys are skipped one by one and do not make the import drop all settings.
    crafted["morrowick.theme_mode"] = Json({ { "type", "string" }, { "value", "dark" } });
    const QByteArray package
        = buildZip({ { QStringLiteral("database.db"), databaseBytes(QStringLiteral("p"), 1) },
            { QStringLiteral("prefs.json"), jsonDump(crafted) } });

    const FullDataImportResult imported = importNow(package);

    EXPECT_EQ(imported.prefsRestored, 1) << "the theme alone";
    EXPECT_EQ(prefs->getString(QStringLiteral("morrowick.theme_mode")), QStringLiteral("dark"));
    // A route that was unset must have no key at all, not merely an empty text; one that was set
    // must keep this device's value.
    for (const Route& route : routes) {
        if (route.ours.isEmpty())
            EXPECT_FALSE(prefs->containsKey(route.key)) << route.key.toStdString();
        else
            EXPECT_EQ(prefs->getString(route.key), route.ours) << route.key.toStdString();
    }
    // 443 is this device's port; 9 would be the package's.
    EXPECT_EQ(prefs->getInt(QStringLiteral("morrowick.signaling.port")), 443);
    EXPECT_EQ(secrets->read(SecretStore::cosSecretId()), QStringLiteral("my-id"));
    EXPECT_TRUE(secrets->read(SecretStore::cosSecretKey()).isEmpty());
    EXPECT_TRUE(secrets->read(SecretStore::deepSeekApiKey()).isEmpty());
    EXPECT_TRUE(secrets->read(SecretStore::endpointKeyFor(QStringLiteral("mine"))).isEmpty());
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("morrowick.ai_endpoints.v1")));
}

TEST_F(FullDataTransferTest, AReaderKeepsItsOwnCopyOfTheBytes)
{
    // The reader below gets a copy made from constData and size, which shares no buffer with this
    // array. Passing this array itself would keep the bytes alive through its shared data, and a
    // reader that kept only a pointer would still pass.
    const QByteArray package = buildZip({ { QStringLiteral("prefs.json"), QByteArray(4000, ' ') + "{}" } });
    // A temporary the size of the package, gone after this line; the block it held is at once
    // taken by bytes of another kind.
    const PackageArchiveReader reader { QByteArray(package.constData(), package.size()) };
    // The same size as the freed block makes it likely that the allocator hands that block out
    // again, so a stale pointer would read x bytes and not the archive.
    const QByteArray filler(package.size(), 'x');
    ASSERT_EQ(reader.entries().size(), 1);
    EXPECT_EQ(reader.read(reader.entries().first(), 1 << 20), QByteArray(4000, ' ') + "{}");
    EXPECT_EQ(filler.size(), package.size());
}

// The safety backup is what makes an overwrite reversible, so an import that cannot write one has
// to stop before it touches the data, even when the file itself is good.
TEST_F(FullDataTransferTest, AnImportWithoutAPossibleSafetyBackupChangesNothing)
{
    fillConversation(db, QStringLiteral("live"), 3);
    const QByteArray bytes = databaseBytes(QStringLiteral("new"), 5);
    // The backup folder is a file: no safety backup can be written.
    const QString folder = backupDir();
    // The folder may already exist, and a file cannot be written at a path that a folder holds.
    QDir(folder).removeRecursively();
    writeFile(folder, "in the way");
    expectRefused(bytes, QStringLiteral("恢复前自动安全备份失败，已中止覆盖以保护当前数据："));
    // Clears the path again, so that whatever uses the backup folder next does not find a file
    // there.
    QFile::remove(folder);
}

// Two installations in use must never share a device id (concurrent edits would then look
// alike) nor claim one another's paired devices, nor take one another's name: the exporting
// device's name is in the manifest only.
TEST_F(FullDataTransferTest, TheDeviceIdNameAndPairedDevicesStayWithTheirInstallation)
{
    const QString idKey = QStringLiteral("morrowick.device_id");
    const QString nameKey = QStringLiteral("morrowick.device_name");
    const QString pairedKey = QStringLiteral("morrowick.paired_devices.v1");
    await(prefs->setString(idKey, QStringLiteral("dev-here")));
    await(prefs->setString(nameKey, QStringLiteral("Office PC")));
    await(prefs->setString(pairedKey, QStringLiteral("[{\"deviceId\":\"dev-phone\"}]")));
    const QString pairSecretKey = SecretStore::pairSecretKeyFor(QStringLiteral("dev-phone"));
    // Stored for the device that is already paired. The import below brings another secret for it
    // and one for a device unknown here, so both replacing and adding are tried.
    await(secrets->write(pairSecretKey, QStringLiteral("c2FucrQ1WCWkPGOkCC19qAVcMQFiZF8npV0dZT==")));

    const FullDataExportResult exported = exportNow();
    const PackageArchiveReader archive(exported.bytes);
    const Json settings = jsonParse(archive.read(archive.entries()[2], 1 << 20));
    EXPECT_FALSE(settings.contains(toStd(idKey)));
    EXPECT_FALSE(settings.contains(toStd(pairedKey)));
    EXPECT_FALSE(settings.contains(toStd(pairSecretKey)));
    // Searches the whole settings text for the start of the stored secret, which also finds it
    // under a different key or inside another value.
    EXPECT_FALSE(QString::fromUtf8(archive.read(archive.entries()[2], 1 << 20)).contains("c2VjcmV0"));
    EXPECT_FALSE(settings.contains(toStd(nameKey)));
    const Json manifest = jsonParse(archive.read(archive.entries()[0], 1 << 20));
    // The stored device name is Office PC, so a manifest that says PC shows that the name is not
    // taken from that setting.
    EXPECT_EQ(manifest["deviceName"], "PC");

    // A package written by an older version carries all three; they are passed over.
    const QByteArray olderPrefs(R"({
        "morrowick.device_id": {"type": "string", "value": "dev-other"},
        "morrowick.device_name": {"type": "string", "value": "Laptop"},
        "morrowick.paired_devices.v1": {"type": "string", "value": "[{\"deviceId\":\"dev-here\"}]"},
        "morrowick.pair_secret.dev-phone": {"type": "string", "value": "b3RoZXI="},
        "morrowick.pair_secret.dev-new": {"type": "string", "value": "b3RoZXI="}
    })");
    const FullDataImportResult imported
        = importNow(buildZip({ { QStringLiteral("database.db"), databaseBytes(QStringLiteral("older"), 1) },
            { QStringLiteral("prefs.json"), olderPrefs } }));
    // All five settings in the package are skipped, yet the import itself succeeds: a foreign
    // identity is passed over and is no reason to refuse the data.
    EXPECT_EQ(imported.prefsRestored, 0);
    EXPECT_EQ(prefs->getString(idKey), QStringLiteral("dev-here"));
    EXPECT_EQ(prefs->getString(pairedKey), QStringLiteral("[{\"deviceId\":\"dev-phone\"}]"));
    EXPECT_EQ(prefs->getString(nameKey), QStringLiteral("Office PC"));
    // A shared secret belongs to the pairing made on this installation, never to a package.
    EXPECT_EQ(secrets->read(pairSecretKey), QStringLiteral("c2FucrQ1WCWkPGOkCC19qAVcMQFiZF8npV0dZT=="));
    // Reading a secret that was never stored gives an empty text, so this shows that the package
    // did not add one.
    EXPECT_EQ(secrets->read(SecretStore::pairSecretKeyFor(QStringLiteral("dev-new"))), QString());
}

// Where a device meets its paired devices for sync is known only to them: no package, of this
// build or an older one, carries a meeting id out or brings one in, under its key or in its
// text.
TEST_F(FullDataTransferTest, MeetingIdsNeverTravelInAPackage)
{
    const QString ownKey = QStringLiteral("morrowick.meeting.own");
    const QString peersKey = QStringLiteral("morrowick.meeting.peers");
    // The two ids differ, so a failure message tells whether this device's own id or that of a
    // paired device got out.
    const QString own = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString theirs = QStringLiteral("fedcba9876543210fedcba9876543210");
    await(secrets->write(ownKey, own));
    await(secrets->write(peersKey,
        QStringLiteral(R"({"dev-phone":{"meetingId":"%1","confirmed":true,"settled":true}})").arg(theirs)));
    fillConversation(db, QStringLiteral("kept"), 2);

    const FullDataExportResult exported = exportNow();
    const PackageArchiveReader archive(exported.bytes);
    // Goes through every entry and not just the settings, since an id could also get out through
    // the database, the manifest or the deletion log.
    for (const auto& entry : archive.entries()) {
        const QByteArray bytes = archive.read(entry, 64 << 20);
        for (const QString& needle : { ownKey, peersKey, own, theirs })
            EXPECT_FALSE(bytes.contains(needle.toUtf8())) << needle.toStdString();
    }

    const QByteArray olderPrefs(R"({
        "morrowick.meeting.own": {"type": "string", "value": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        "morrowick.meeting.peers": {"type": "string", "value": "{}"}
    })");
    importNow(buildZip({ { QStringLiteral("database.db"), databaseBytes(QStringLiteral("older"), 1) },
        { QStringLiteral("prefs.json"), olderPrefs } }));
    EXPECT_EQ(secrets->read(ownKey), own);
    // The package brings an empty object for this key; if it were accepted, the paired device's id
    // would be gone.
    EXPECT_TRUE(secrets->read(peersKey).contains(theirs));
}

} // namespace

#ifdef Q_OS_UNIX
#include <QDirIterator>

#include <sys/stat.h>

namespace {

// Real copies; after each one notes every temporary database copy of the transfer that exists
// at that moment and whether another local user could read it.
class TempCopySpy : public DbSnapshotAdapter {
public:
    QCoro::Task<void> writeDatabaseSnapshot(std::shared_ptr<Database> db, QString targetPath) const override
    {
        // The real copy has to finish before the folder is searched, so that the files are there
        // to be found.
        auto writing = real_.writeDatabaseSnapshot(db, targetPath);
        co_await std::move(writing);
        // Hidden is needed for names that begin with a dot, and Subdirectories because the copies
        // lie in the private folder below the temporary one.
        QDirIterator it(AppPaths::tempDir(),
            { QStringLiteral(".export-tmp-*"), QStringLiteral(".import-tmp-*") }, QDir::Files | QDir::Hidden,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Both prefixes are 12 characters long, so cutting there drops the changing rest of
            // the name and gives one key per kind of copy. A later sighting of the same kind
            // replaces the earlier one.
            const QString path = it.next();
            (*seen_)[QFileInfo(path).fileName().left(12)] = readableByOthers(path);
        }
    }

    // By the name's start (".export-tmp-" or ".import-tmp-"): readable by another user.
    const QMap<QString, bool>& seen() const { return *seen_; }

private:
    // The file itself, or every folder between it and the temporary folder, shuts others out.
    static bool readableByOthers(const QString& path)
    {
        // Read permission for the group counts as well as for everybody, since another user may be
        // in the same group.
        const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (!(QFileInfo(path).permissions() & others))
            return false;
        // Canonical paths are compared on both sides because the temporary folder may be reached
        // through a symbolic link; otherwise the walk could miss its end and go on to the root.
        const QString top = QDir(AppPaths::tempDir()).canonicalPath();
        for (QDir dir = QFileInfo(path).absoluteDir(); dir.canonicalPath() != top && !dir.isRoot();
             dir.cdUp()) {
            // Reaching a file needs execute permission on each folder above it. A file with mode
            // 0644 in a folder with 0700 is therefore shut to others, while the same file in a
            // folder with 0755 is not.
            const QFileDevice::Permissions p = QFileInfo(dir.path()).permissions();
            if (!(p & (QFileDevice::ExeGroup | QFileDevice::ExeOther)))
                return false;
        }
        // The file can be read and no folder on the way up closes it off. The temporary folder
        // itself is not examined.
        return true;
    }

    PlatformDbSnapshotAdapter real_;
    // Held through a pointer because writeDatabaseSnapshot is const and still has to note what it
    // saw.
    std::shared_ptr<QMap<QString, bool>> seen_ = std::make_shared<QMap<QString, bool>>();
};

TEST_F(FullDataTransferTest, TemporaryDatabaseCopiesAreForTheirUserOnly)
{
    // With this mask a file created with mode 0666 ends up as 0644. Under a stricter mask of the
    // test run the copies would be closed by themselves and the test would prove nothing.
    const mode_t previous = ::umask(022); // the usual default: new files readable by everyone
    fillConversation(db, QStringLiteral("A"), 3);
    // One spy serves both directions: exportAll gets it as an argument, and the import reaches it
    // through the service rebuilt below. Without that rebuild no import copy would be seen.
    auto spy = std::make_shared<TempCopySpy>();
    // The import's copy exists while the restore's safety backup is written.
    service = std::make_shared<BackupService>(db, prefs, QStringLiteral("PC"), lock, spy, &deletionLog);
    const FullDataExportResult exported
        = await(FullDataTransferService::exportAll(service, lock, prefs, spy));
    importNow(exported.bytes);
    ::umask(previous);

    // Comparing whole maps also demands that both kinds were seen. A copy that was never found
    // would leave its key out and fail the test, where a check for false alone would pass.
    const QMap<QString, bool> expected { { QStringLiteral(".export-tmp-"), false },
        { QStringLiteral(".import-tmp-"), false } };
    EXPECT_EQ(spy->seen(), expected);
    EXPECT_TRUE(tempFolderIsEmpty());
}

} // namespace
#endif
