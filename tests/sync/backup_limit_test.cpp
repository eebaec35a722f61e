// What the size limit and the shared-file quota may delete: never the newest safety backup of a
// restore or an import, never this device's own backups on a peer's account.

#include "backup_fixture.h"
#include "support/zip_builder.h"

#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "sync/full_data_transfer_service.h"

#include <functional>

namespace {

class BackupLimitTest : public BackupFixture {
protected:
    QStringList namesListed()
    {
        QStringList names;
        for (const BackupEntry& e : await(service->list()))
            names << e.fileName;
        return names;
    }

    void emptyFolder() { QDir(backupDir()).removeRecursively(); }
    void setLimit(qint64 bytes) { await(service->setLimitBytes(bytes)); }

    // The message texts of a database file.
    static QStringList contentsOf(const QString& path)
    {
        auto copy = await(Database::open(path));
        QStringList out;
        for (const SqlRow& row :
            await(copy->rawQuery(QStringLiteral("SELECT content FROM chat_messages ORDER BY content"))))
            out << row.value(QStringLiteral("content")).toString();
        return out;
    }

    QString fileIn(const QString& name) const { return QDir(backupDir()).filePath(name); }
};

TEST_F(BackupLimitTest, TheNewestSafetyBackupOfARestoreOrAnImportOutlivesATinyLimit)
{
    const QString source = home.filePath(QStringLiteral("source.db"));
    makeAppDatabase(source, QStringLiteral("S"), 2);
    struct Case {
        const char* reason;
        std::function<std::optional<BackupEntry>(BackupService&)> take;
        bool kept;
    };
    const Case cases[] = {
        { "restore", [&](BackupService& s) { return await(s.restore(source, true)); }, true },
        { "import", [](BackupService& s) { return await(s.backupBeforeImport()); }, true },
        // The rule is for the data a restore or an import replaced, not for every backup.
        { "sync", [](BackupService& s) { return await(s.backupBeforeSync()); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        emptyFolder();
        setLimit(BackupService::defaultLimitBytes);
        const std::optional<BackupEntry> older = c.take(*service);
        ASSERT_TRUE(older);
        age(older->path, 300);
        const std::optional<BackupEntry> newest = c.take(*service);
        ASSERT_TRUE(newest);
        ASSERT_EQ(newest->reason, QString::fromLatin1(c.reason));
        age(newest->path, 200);

        setLimit(1);
        std::optional<BackupEntry> last;
        int ageSeconds = 150;
        for (const QString& reason :
            { QStringLiteral("sync"), QStringLiteral("post_merge"), QStringLiteral("manual") }) {
            last = await(service->backup(reason, true));
            ASSERT_TRUE(last);
            // Apart by whole seconds, so that the order of the list is the order they were taken.
            age(last->path, ageSeconds);
            ageSeconds -= 10;
        }
        ASSERT_TRUE(last);

        const QStringList names = namesListed();
        EXPECT_TRUE(names.contains(last->fileName)) << names.join(' ').toStdString();
        EXPECT_FALSE(names.contains(older->fileName)) << "only the newest of its reason is kept";
        EXPECT_EQ(names.contains(newest->fileName), c.kept) << names.join(' ').toStdString();
        EXPECT_EQ(names.size(), c.kept ? 2 : 1) << names.join(' ').toStdString();
    }
}

TEST_F(BackupLimitTest, APackageImportKeepsItsSafetyBackupThroughLaterBackupsOverTheLimit)
{
    fillConversation(db, QStringLiteral("mine"), 3);
    const QStringList before = contents();
    const QString packaged = home.filePath(QStringLiteral("packaged.db"));
    makeAppDatabase(packaged, QStringLiteral("theirs"), 2);
    QFile packagedFile(packaged);
    ASSERT_TRUE(packagedFile.open(QIODevice::ReadOnly));
    // The package asks for a limit that would leave one file; wherever such a limit comes from,
    // the undo of the import stays.
    const QByteArray package = buildZip({ { QStringLiteral("database.db"), packagedFile.readAll() },
        { QStringLiteral("prefs.json"),
            QByteArray(R"({"morrowick.backup_limit_bytes":{"type":"int","value":1}})") } });
    auto secrets = std::make_shared<PrefsSecretStore>(
        prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));

    await(FullDataTransferService::importAll(service, package, prefs, secrets));
    ASSERT_NE(contents(), before);
    setLimit(1);
    ASSERT_TRUE(await(service->backupBeforeSync()));
    ASSERT_TRUE(await(service->backup(QStringLiteral("manual"), true)));
    ASSERT_TRUE(await(service->backup(QStringLiteral("post_merge"), true)));

    QList<BackupEntry> safety;
    for (const BackupEntry& e : await(service->list()))
        if (e.reason == QLatin1String("import"))
            safety << e;
    ASSERT_EQ(safety.size(), 1) << namesListed().join(' ').toStdString();
    EXPECT_TRUE(safety.first().fileName.endsWith(QStringLiteral("-import.db")));
    EXPECT_EQ(contentsOf(safety.first().path), before) << "the data the import replaced";
}

TEST_F(BackupLimitTest, FilesFromPairedDevicesKeepToTheirOwnQuota)
{
    struct Case {
        const char* name;
        int files;
        qint64 bytesEach;
        int kept;
    };
    const Case cases[] = {
        { "within the quota", BackupService::sharedQuotaFiles, 1024, BackupService::sharedQuotaFiles },
        { "too many", BackupService::sharedQuotaFiles + 3, 1024, BackupService::sharedQuotaFiles },
        // Three of these are just over the bytes.
        { "too large", 4, BackupService::sharedQuotaBytes / 3 + 1, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emptyFolder();
        // This device's own backups, which the limit just holds, and the oldest files here.
        const QByteArray own(64 * 1024, 'o');
        const QStringList ownNames { QStringLiteral("20261201-101010-PC-sync.db"),
            QStringLiteral("20261201-101011-PC-restore.db"), QStringLiteral("cloud-20261201-PC-manual.db") };
        for (const QString& name : ownNames) {
            writeFile(fileIn(name), own);
            age(fileIn(name), 5000);
        }
        setLimit(own.size() * ownNames.size());
        QStringList sharedNames;
        for (int i = 0; i < c.files; ++i) {
            const QString name = QStringLiteral("shared_Laptop_%1-sync.db").arg(i, 2, 10, QLatin1Char('0'));
            writeFile(fileIn(name), QByteArray(c.bytesEach, 's'));
            age(fileIn(name), 1000 - i);
            sharedNames << name;
        }

        EXPECT_EQ(await(service->enforceLimit()), c.files - c.kept);
        const QStringList names = namesListed();
        for (const QString& name : ownNames)
            EXPECT_TRUE(names.contains(name)) << name.toStdString();
        // The newest ones stay.
        for (int i = 0; i < c.files; ++i)
            EXPECT_EQ(names.contains(sharedNames.at(i)), i >= c.files - c.kept) << i;

        // A backup of this device's own makes room among its own files alone.
        const auto taken = await(service->backup(QStringLiteral("manual"), true));
        ASSERT_TRUE(taken);
        const QStringList after = namesListed();
        for (int i = c.files - c.kept; i < c.files; ++i)
            EXPECT_TRUE(after.contains(sharedNames.at(i))) << i;
        EXPECT_FALSE(after.contains(ownNames.first())) << "the oldest own backup made room";
    }
}

TEST_F(BackupLimitTest, OnlyThisDevicesOwnSyncBackupSpacesTheNextOne)
{
    const auto own = await(service->backupBeforeSync());
    ASSERT_TRUE(own);
    age(own->path, 120);
    // Fresh files of other origins whose names end like a sync backup.
    for (const QString& name : { QStringLiteral("shared_Laptop_20261201-101010-Laptop-sync.db"),
             QStringLiteral("cloud-20261201-101010-Laptop-sync.db") })
        writeFile(fileIn(name), "x");

    const auto next = await(service->backupBeforeSync());
    ASSERT_TRUE(next) << "a peer's or the cloud's file is not this device's last sync backup";
    EXPECT_EQ(next->kind, QStringLiteral("local"));
    // This device's own one still spaces them.
    EXPECT_FALSE(await(service->backupBeforeSync()));
}

} // namespace
