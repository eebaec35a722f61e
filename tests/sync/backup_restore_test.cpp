/*
 * Restores crafted and real backup files over a live database and checks what is replaced, what is
 * kept and which files are turned down. The cases share one path: build a file, pass it to the
 * service's restore, then compare the live rows with what they should be. For failures, the
 * deletion log, the error text and the list of backups are checked too. Broken files are written
 * over a raw SQLite connection, because the app's own code would not produce them. One test also
 * swaps SQLite's default file system, to see which temporary files the copy opens.
 */
#include "backup_fixture.h"
#include "crafted_database_file.h"

#include "sync/backup_error.h"
#include "sync/backup_table_copy.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <atomic>

namespace {

// While it lives, the default file system of new connections: SQLite's own, counting the
// statement journals that grow too large for memory and are opened as files.
class StatementJournalCounter {
public:
    // Starts from a full copy of the default file system and replaces only its name and xOpen, so
    // files are still opened and handled as usual. A connection picks its file system when it is
    // opened, so those opened earlier are not counted. Only one counter may live at a time: a
    // second would find the first as the default, and open() would then call itself without end.
    StatementJournalCounter()
    {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "statement-journal-counter";
        vfs_.xOpen = &StatementJournalCounter::open;
        // The 1 makes it the default, which is what reaches connections opened without naming a
        // file system.
        sqlite3_vfs_register(&vfs_, 1);
    }
    // SQLite keeps a pointer to vfs_, not a copy, so connections opened while the counter lived
    // must be closed before it goes.
    ~StatementJournalCounter()
    {
        // The old default comes back first. Unregistering the current default would leave SQLite
        // to choose a successor by itself.
        sqlite3_vfs_register(base_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    // A copy would hold a vfs_ that was never registered, and its destructor would reset the
    // default while the first object is still in use.
    StatementJournalCounter(const StatementJournalCounter&) = delete;
    StatementJournalCounter& operator=(const StatementJournalCounter&) = delete;

    // The total is static and not set back by the constructor, so compare two readings instead of
    // expecting it to start at 0.
    int opened() const { return opened_; }

private:
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        // SQLite sets this flag only when the file to open is a statement journal. The other bits
        // in flags vary, hence a bit test and not a comparison.
        if (flags & SQLITE_OPEN_SUBJOURNAL)
            ++opened_;
        // Hands over base_ in place of the structure SQLite passed in, so the real method works
        // with its own data.
        return base_->xOpen(base_, name, file, flags, outFlags);
    }

    // xOpen is a plain function pointer that gets no counter object, so what open() needs has to
    // be static.
    static inline sqlite3_vfs* base_ = nullptr;
    // Atomic, so the count stays right whichever thread SQLite opens the file on.
    static inline std::atomic<int> opened_ { 0 };
    // Registered by address: it has to stay where it is from constructor to destructor.
    sqlite3_vfs vfs_ {};
};

class BackupRestoreTest : public BackupFixture {
protected:
    // A raw connection for crafting files the app itself would never write.
    static void rawExec(const QString& path, const QStringList& statements)
    {
        sqlite3* raw = nullptr;
        // A failed ASSERT leaves only this helper, not the test that called it. The test then goes
        // on with whatever file is there.
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
        for (const QString& sql : statements) {
            char* error = nullptr;
            const int rc = sqlite3_exec(raw, sql.toUtf8().constData(), nullptr, nullptr, &error);
            // A failing statement is reported and the rest still run. error stays null on success,
            // and sqlite3_free accepts null, so one call serves both outcomes.
            EXPECT_EQ(rc, SQLITE_OK) << sql.toStdString() << ": " << (error ? error : "");
            sqlite3_free(error);
        }
        // Closed before the path is used again, so no open handle or lock of this connection gets
        // in the way of the restore.
        sqlite3_close(raw);
    }

    QString craftedPath(const QString& name) const { return home.filePath(name); }

    // An app database whose messages break a live constraint half-way through the copy: every
    // message appears twice under one id.
    QString clashingFile() const
    {
        const QString path = craftedPath(QStringLiteral("clash.db"));
        makeAppDatabase(path, QStringLiteral("F"), 4);
        // CREATE TABLE AS takes over column names and values but no PRIMARY KEY, so the second
        // INSERT of the same rows passes here. The 4 messages become 8 rows under 4 ids, and the
        // clash first shows when they are copied into the live table, which does have the key.
        rawExec(path,
            { QStringLiteral("CREATE TABLE m2 AS SELECT * FROM chat_messages"),
                QStringLiteral("DROP TABLE chat_messages"),
                QStringLiteral("CREATE TABLE chat_messages AS SELECT * FROM m2"),
                QStringLiteral("INSERT INTO chat_messages SELECT * FROM m2"),
                QStringLiteral("DROP TABLE m2") });
        return path;
    }

    // Puts one record into the log, so a later check can tell a log that was cleared from one that
    // was left alone.
    void recordDeletion() { await(deletionLog.recordConversationDelete(QStringLiteral("conv-gone"))); }

    // Restoring `path` must fail with a text containing `expected`, leave the data and the
    // deletion log as they were.
    void expectRefused(const QString& path, const QString& expected)
    {
        // Both readings are taken before the restore, so a caller can set up any live data and log
        // it likes.
        const QStringList before = contents();
        const int logBefore = int(deletionLog.current().records().size());
        try {
            await(service->restore(path, true));
            // ADD_FAILURE goes on where FAIL would return, so the comparisons below still show
            // what a wrongly accepted file changed. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << "restore of " << path.toStdString() << " succeeded";
        } catch (const BackupError& error) {
            EXPECT_TRUE(error.message().contains(expected)) << error.message().toStdString();
        }
        EXPECT_EQ(contents(), before);
        EXPECT_EQ(int(deletionLog.current().records().size()), logBefore);
        // The crafted files with unsafe definitions call their table evil. It must not turn up in
        // the live schema; for other files this holds anyway.
        EXPECT_EQ(count(QStringLiteral("sqlite_master WHERE name = 'evil'")), 0);
    }
};

// Follows one full round: back up 5 messages, change the live data, restore, then undo the restore
// from its own safety backup. Along the way the deletion log must be emptied, since its record is
// newer than the state brought back.
TEST_F(BackupRestoreTest, RestoreBringsBackTheRowsTakesASafetyBackupAndClearsTheDeletionLog)
{
    fillConversation(db, QStringLiteral("A"), 5);
    const auto saved = await(service->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(saved);
    await(db->execute(QStringLiteral("DELETE FROM chat_messages WHERE content = 'A-0'")));
    fillConversation(db, QStringLiteral("B"), 2);
    recordDeletion();
    // 5 messages of A, less A-0, plus 2 of B make 6. The file holds 5, so each direction of the
    // restore gives a different count.
    ASSERT_EQ(count(QStringLiteral("chat_messages")), 6);

    const auto safety = await(service->restore(saved->path));
    ASSERT_TRUE(safety);
    EXPECT_EQ(safety->reason, QStringLiteral("restore"));
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 5);
    // The conversation of B is gone: rows the file lacks are removed, not merged with those it
    // has.
    EXPECT_EQ(count(QStringLiteral("conversations")), 1);
    EXPECT_TRUE(contents().contains(QStringLiteral("A-0")));
    EXPECT_TRUE(deletionLog.current().records().empty());
    // Looks at the stored text as well as the log in memory. A missing key and an empty text both
    // pass.
    EXPECT_TRUE(prefs->getString(QStringLiteral("morrowick.killer_file.v1")).value_or(QString()).isEmpty());

    // The safety backup holds the state from just before, and restoring it undoes the restore.
    const QList<BackupEntry> listed = await(service->list());
    // The list runs newest first, so the safety backup stands ahead of the one restored.
    EXPECT_EQ(listed.first().fileName, safety->fileName);
    await(service->restore(safety->path));
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 6);
}

// The empty list at the end pins down the order of steps: the file is looked for before the safety
// backup is taken, otherwise that backup would be listed. The error must match in full, path
// included.
TEST_F(BackupRestoreTest, AMissingFileIsRefusedBeforeAnything)
{
    const QString path = home.filePath(QStringLiteral("nowhere.db"));
    try {
        await(service->restore(path, true));
        FAIL();
    } catch (const BackupError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("备份文件不存在: ") + path);
    }
    EXPECT_TRUE(await(service->list()).isEmpty()) << "no safety backup for nothing";
}

// Restores a file whose schema differs from the live one in both directions. Columns are matched
// by name: one the file lacks takes its default and one only the file has is dropped. Tables
// follow another rule: one only the file has is created, and one the file lacks keeps its live
// rows.
TEST_F(BackupRestoreTest, ColumnsAndTablesThatDifferFollowTheirRules)
{
    fillConversation(db, QStringLiteral("live"), 2);
    await(db->execute(QStringLiteral("CREATE TABLE local_only (v TEXT)")));
    await(db->execute(QStringLiteral("INSERT INTO local_only VALUES ('kept')")));

    // An older file: messages without the pinned column, no memory tables, plus a table and a
    // column this version does not have.
    const QString path = craftedPath(QStringLiteral("older.db"));
    // Here legacy is the column without a live counterpart, extras the table without one, and
    // pinned is missing from both tables.
    rawExec(path,
        { QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, created_at INTEGER, "
                         "updated_at INTEGER, is_group INTEGER, member_ids TEXT, legacy TEXT)"),
            QStringLiteral("INSERT INTO conversations VALUES ('conv-old', '旧会话', 1, 2, 0, '[]', 'x')"),
            QStringLiteral(
                "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT, role TEXT, "
                "content TEXT, attachments TEXT, created_at INTEGER, updated_at INTEGER, "
                "device_id TEXT, deleted INTEGER, version_vector TEXT)"),
            QStringLiteral("INSERT INTO chat_messages VALUES ('m1', 'conv-old', 'user', 'old-1', '[]', 1, 1, "
                           "'dev-o', 0, '{}')"),
            QStringLiteral("CREATE TABLE extras (k TEXT PRIMARY KEY, v TEXT)"),
            QStringLiteral("INSERT INTO extras VALUES ('a', 'b')") });
    await(deletionLog.recordConversationDelete(QStringLiteral("conv-x")));
    // The file has no important_memories table, so this count must be the same after the restore.
    const int memoriesBefore = count(QStringLiteral("important_memories"));

    await(service->restore(path, true));
    EXPECT_EQ(contents(), QStringList { QStringLiteral("old-1") });
    const SqlRows pinned = await(db->rawQuery(QStringLiteral("SELECT pinned FROM chat_messages")));
    EXPECT_EQ(pinned.first().value(QStringLiteral("pinned")).toLongLong(), 0) << "the column's default";
    const SqlRows title = await(db->rawQuery(QStringLiteral("SELECT title, pinned FROM conversations")));
    ASSERT_EQ(title.size(), 1);
    EXPECT_EQ(title.first().value(QStringLiteral("title")).toString(), QStringLiteral("旧会话"));
    // 14 is the number of columns in the live table; taking over legacy would make it 15. A column
    // added to the live schema changes this number too.
    EXPECT_EQ(await(db->tableInfo(QStringLiteral("conversations"))).size(), 14) << "no column from the file";
    EXPECT_EQ(count(QStringLiteral("extras")), 1) << "a table only the file has is created";
    EXPECT_EQ(count(QStringLiteral("local_only")), 1) << "a table the file lacks keeps its rows";
    EXPECT_EQ(count(QStringLiteral("important_memories")), memoriesBefore);
}

// Three files that fail at different depths: one that is not a database, one that is a sound
// database without the app's tables, and one with the right tables but broken pages. Each must
// give its own error text.
TEST_F(BackupRestoreTest, FilesThatAreNotOursAreRefused)
{
    fillConversation(db, QStringLiteral("live"), 3);
    recordDeletion();

    const QString text = craftedPath(QStringLiteral("notes.db"));
    writeFile(text, "just some text, no database here at all");
    expectRefused(text, QStringLiteral("不是有效的数据库备份"));

    const QString foreign = craftedPath(QStringLiteral("foreign.db"));
    rawExec(foreign, { QStringLiteral("CREATE TABLE recipes (name TEXT)") });
    expectRefused(foreign, QStringLiteral("不是 Morrowick 的数据"));

    // A real file whose pages were damaged after the header.
    const QString damaged = craftedPath(QStringLiteral("damaged.db"));
    // 300 messages make the file long enough to have pages after the second one; a shorter file
    // would leave nothing to damage.
    makeAppDatabase(damaged, QStringLiteral("D"), 300);
    {
        // The inner block ends the life of this QFile before the restore starts, which flushes its
        // buffer and closes it. Without that the restore could still read the intact pages.
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        // Skips the first 8192 bytes. The database header lies at the start of the file, so it is
        // still recognised as SQLite and the damage is met further in.
        file.seek(4096 * 2);
        file.write(QByteArray(int(size - 4096 * 2), '\xAB'));
    }
    expectRefused(damaged, QStringLiteral("损坏"));
}

// A table only the file has is created from the definition stored in that file, so this text must
// not carry a second statement into the live database. Each case plants such a text and expects a
// refusal before anything runs.
TEST_F(BackupRestoreTest, UnsafeTableDefinitionsAreRefused)
{
    fillConversation(db, QStringLiteral("live"), 3);
    recordDeletion();
    // In the second case the first semicolon sits inside a comment and only the next one ends the
    // statement, so cutting the text at the first semicolon would misread it. The closing -- would
    // swallow whatever is added behind it.
    const QString cases[] = {
        // A second statement behind the definition.
        QStringLiteral("CREATE TABLE evil(x); DELETE FROM conversations"),
        QStringLiteral("CREATE TABLE evil(x) /* ; */; DROP TABLE chat_messages --"),
    };
    int n = 0;
    for (const QString& definition : cases) {
        SCOPED_TRACE(definition.toStdString());
        const QString path = craftedPath(QStringLiteral("evil-%1.db").arg(n++));
        // The text is planted in two steps, because CREATE TABLE would not store a second
        // statement: a harmless evil is created first, then its row in sqlite_master is
        // overwritten, which SQLite allows only with writable_schema on. Quotes are doubled since
        // the definition goes into an SQL literal.
        rawExec(path,
            { QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT)"),
                QStringLiteral("CREATE TABLE evil(x)"), QStringLiteral("PRAGMA writable_schema=ON"),
                QStringLiteral("UPDATE sqlite_master SET sql = '%1' WHERE name = 'evil'")
                    .arg(QString(definition).replace(QLatin1Char('\''), QStringLiteral("''"))) });
        expectRefused(path, QStringLiteral("表结构不安全"));
    }
    // Schemas SQLite itself will not load are refused as damaged.
    const QString renamed = craftedPath(QStringLiteral("renamed.db"));
    // The stored text creates chat_messages while its row is named evil, a mismatch SQLite notices
    // when it loads the schema.
    rawExec(renamed,
        { QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT)"),
            QStringLiteral("CREATE TABLE evil(x)"), QStringLiteral("PRAGMA writable_schema=ON"),
            QStringLiteral(
                "UPDATE sqlite_master SET sql = 'CREATE TABLE chat_messages(x)' WHERE name = 'evil'") });
    // These words also stand in other refusals, so the check shows that the restore was called
    // off, not which step did it.
    expectRefused(renamed, QStringLiteral("已取消回溯"));
}

// Checks the text test by itself, without a file. It must accept exactly one CREATE TABLE for
// exactly the name given, and refuse the rest.
TEST_F(BackupRestoreTest, PlainCreateTableCheck)
{
    // Names are compared after unquoting, so a doubled quote counts as one: "odd ""name""" matches
    // odd "name". A semicolon inside a literal or at the very end is fine, and so is a trailing
    // comment; another statement behind it is not. A schema prefix, TEMP, AS SELECT, a different
    // name or a quote left open is refused too.
    const struct {
        const char* sql;
        const char* table;
        bool ok;
    } cases[] = {
        { "CREATE TABLE extras (k TEXT, v TEXT)", "extras", true },
        { "CREATE TABLE \"odd \"\"name\"\"\"(k)", "odd \"name\"", true },
        { "CREATE TABLE [br ack](k)", "br ack", true },
        { "create table if not exists `t`(k);", "t", true },
        { "CREATE TABLE t(k TEXT DEFAULT ';')", "t", true },
        { "CREATE TABLE t(k) -- trailing note", "t", true },
        { "CREATE TABLE other(k)", "t", false },
        { "CREATE TABLE main.t(k)", "t", false },
        { "CREATE TABLE t AS SELECT 1", "t", false },
        { "CREATE TEMP TABLE t(k)", "t", false },
        { "CREATE VIEW t AS SELECT 1", "t", false },
        { "CREATE TABLE t(k); DROP TABLE x", "t", false },
        { "CREATE TABLE t(k) /* x */ ; SELECT 1", "t", false },
        { "CREATE TABLE \"t(k)", "t", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            BackupTableCopy::isPlainCreateTable(QString::fromUtf8(c.sql), QString::fromUtf8(c.table)), c.ok)
            << c.sql;
}

// The clash surfaces while rows are being copied, when live rows have already been deleted, so
// only a rollback of the whole transaction can bring them back.
TEST_F(BackupRestoreTest, AFailureInsideTheCopyRollsEverythingBack)
{
    fillConversation(db, QStringLiteral("live"), 3);
    recordDeletion();
    const QString path = clashingFile();
    const QStringList before = contents();
    EXPECT_THROW(await(service->restore(path, true)), BackupError);
    EXPECT_EQ(contents(), before);
    // contents() speaks for the messages only; this shows that the conversations were rolled back
    // with them.
    EXPECT_EQ(count(QStringLiteral("conversations")), 1);
    EXPECT_EQ(deletionLog.current().records().size(), 1u);
    const QList<BackupEntry> listed = await(service->list());
    // The crafted file lies outside the backup folder, so the one entry is the safety backup taken
    // before the copy began.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().reason, QStringLiteral("restore")) << "the safety backup stays";
}

// A file whose index misses rows of its table passes a look at its pages alone; copied as it
// stands, it would leave two live rows under one key. It is refused before anything changes.
TEST_F(BackupRestoreTest, AFileWhoseIndexMissesRowsIsRefused)
{
    fillConversation(db, QStringLiteral("live"), 3);
    recordDeletion();
    const QString path = craftedPath(QStringLiteral("twin.db"));
    CraftedDatabaseFile::writeTwinRowFile(path, QStringLiteral("m-twin"));
    // quick_check does not compare an index with its table, integrity_check does. Both answers are
    // asserted first, because a file failing the quick check would be refused for another reason
    // and prove nothing here.
    ASSERT_EQ(
        CraftedDatabaseFile::pragmaAnswer(path, QStringLiteral("quick_check(1)")), QStringLiteral("ok"));
    ASSERT_NE(
        CraftedDatabaseFile::pragmaAnswer(path, QStringLiteral("integrity_check(1)")), QStringLiteral("ok"));

    expectRefused(path, QStringLiteral("备份文件已损坏，已取消回溯，当前数据未改动。"));
    EXPECT_EQ(count(QStringLiteral("chat_messages WHERE id = 'm-twin'")), 0);
    EXPECT_EQ(count(QStringLiteral("conversations")), 1);
    // Calls the check directly, without a service or a live database, to show that the file alone
    // is reason enough to refuse it.
    EXPECT_THROW(BackupTableCopy::checkFile(path), BackupError);
}

// Files of older versions lack columns added since, or hold NULL where this version requires a
// value. Each such value takes the one the schema implies, whatever the table; a value nothing
// stands in for leaves its row out, and a column nothing stands in for refuses the file.
TEST_F(BackupRestoreTest, OlderFilesTakeTheValuesTheSchemaImplies)
{
    // The slot takes an updated_at column with its comma, or nothing. There is no pinned column in
    // either form, so restored messages take the default for it.
    const QString messages = QStringLiteral(
        "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT, "
        "content TEXT NOT NULL, attachments TEXT NOT NULL, created_at INTEGER NOT NULL, %1 "
        "device_id TEXT NOT NULL, deleted INTEGER, version_vector TEXT NOT NULL)");
    // Slots 1 and 4 belong together: a column name and its value, each with its own comma, or both
    // empty. The id is quoted by the template, while the role brings its own quotes so that NULL
    // can be passed as well.
    const QString message = QStringLiteral(
        "INSERT INTO chat_messages (id, conversation_id, role, content, attachments, created_at, %1 "
        "device_id, "
        "deleted, version_vector) VALUES ('%2', 'conv-old', %3, 'old', '[]', 1000, %4 'dev-o', %5, '{}')");
    const QString conversations = QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY, %1)");
    // The loop reads the column names out of query, so it has to have the plain form SELECT a, b
    // FROM, with a comma and one space between names. A null refused means the restore must
    // succeed.
    struct Case {
        const char* name;
        QStringList file;
        QString query; // read from the live database afterwards
        QStringList expected; // its rows, values joined with "|"
        const char* refused = nullptr; // part of the error when the file is refused
    };
    // Each case restores one small file and lists the rows expected afterwards. An update time
    // falls back to the creation time, which may itself have been filled in: conv-a has 7 and
    // gives 7|7, while conv-b has neither and gives 0|0. For a refused file the expected rows are
    // the live ones from before.
    const Case cases[] = {
        { "message update time missing: its creation time",
            { messages.arg(QString()), message.arg(QString(), "m1", "'user'", QString(), "0") },
            "SELECT id, created_at, updated_at FROM chat_messages", { "m1|1000|1000" } },
        { "message update time NULL: its creation time",
            { messages.arg("updated_at INTEGER,"), message.arg("updated_at,", "m1", "'user'", "NULL,", "0") },
            "SELECT id, created_at, updated_at FROM chat_messages", { "m1|1000|1000" } },
        { "a column with a default of its own, NULL: that default",
            { messages.arg(QString()), message.arg(QString(), "m1", "'user'", QString(), "NULL") },
            "SELECT id, deleted, pinned FROM chat_messages", { "m1|0|0" } },
        { "conversation title and times missing: the defaults they were added with",
            { conversations.arg("is_group INTEGER"), "INSERT INTO conversations VALUES ('conv-old', 0)" },
            "SELECT id, title, created_at, updated_at, is_group FROM conversations", { "conv-old||0|0|0" } },
        { "conversation update time missing: its creation time",
            { conversations.arg("title TEXT, created_at INTEGER"),
                "INSERT INTO conversations VALUES ('conv-old', 'Old', 5)" },
            "SELECT id, title, created_at, updated_at FROM conversations", { "conv-old|Old|5|5" } },
        { "conversation title and times NULL",
            { conversations.arg("title TEXT, created_at INTEGER, updated_at INTEGER"),
                "INSERT INTO conversations VALUES ('conv-a', NULL, 7, NULL)",
                "INSERT INTO conversations VALUES ('conv-b', NULL, NULL, NULL)" },
            "SELECT id, title, created_at, updated_at FROM conversations ORDER BY id",
            { "conv-a||7|7", "conv-b||0|0" } },
        { "a view's update time NULL: its creation time",
            { "CREATE TABLE compaction_views (conversation_id TEXT PRIMARY KEY, view_id TEXT NOT NULL, "
              "level INTEGER, summary TEXT NOT NULL, folded_ids TEXT NOT NULL, excerpts TEXT NOT NULL, "
              "created_at INTEGER NOT NULL, updated_at INTEGER, device_id TEXT NOT NULL)",
                "INSERT INTO compaction_views VALUES ('conv-old', 'v1', NULL, 's', '[]', '[]', 9, NULL, "
                "'d')" },
            "SELECT view_id, level, created_at, updated_at FROM compaction_views", { "v1|1|9|9" } },
        { "a memory's scope NULL: its default",
            { "CREATE TABLE important_memories (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, summary "
              "TEXT NOT NULL, tags TEXT NOT NULL, importance REAL NOT NULL, created_at INTEGER NOT NULL, "
              "version_vector TEXT NOT NULL, device_id TEXT NOT NULL, scope TEXT)",
                "INSERT INTO important_memories VALUES ('mem', 'conv-old', 's', '[]', 0.5, 3, '{}', 'd', "
                "NULL)" },
            "SELECT id, scope, scope_key, deleted FROM important_memories", { "mem|personal||0" } },
        { "a required value nothing stands in for, NULL: that row alone is left out",
            { messages.arg(QString()), message.arg(QString(), "m1", "NULL", QString(), "0"),
                message.arg(QString(), "m2", "'user'", QString(), "0") },
            "SELECT id, updated_at FROM chat_messages", { "m2|1000" } },
        { "a required column nothing stands in for, missing: the file is refused",
            { "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, content TEXT "
              "NOT NULL, attachments TEXT NOT NULL, created_at INTEGER NOT NULL, device_id TEXT NOT NULL, "
              "version_vector TEXT NOT NULL)",
                "INSERT INTO chat_messages VALUES ('m1', 'conv-old', 'old', '[]', 1, 'dev-o', '{}')" },
            "SELECT content FROM chat_messages ORDER BY content", { "live-0", "live-1" },
            "备份文件中的表 chat_messages 缺少必需的列（role），已取消回溯，当前数据未改动。" },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so that the same live rows can be added again.
        // Memories and compaction views are not cleared, which works because only one case reads
        // each of them.
        await(db->execute(QStringLiteral("DELETE FROM chat_messages")));
        await(db->execute(QStringLiteral("DELETE FROM conversations")));
        fillConversation(db, QStringLiteral("live"), 2);
        // A new name for each case, so its CREATE TABLE statements start from an empty file.
        const QString path = craftedPath(QStringLiteral("older-%1.db").arg(++n));
        rawExec(path, c.file);
        try {
            await(service->restore(path, true));
            EXPECT_FALSE(c.refused) << "the file was restored";
        } catch (const BackupError& error) {
            EXPECT_TRUE(c.refused) << error.message().toStdString();
            EXPECT_EQ(error.message(), QString::fromUtf8(c.refused ? c.refused : ""));
        }
        // The columns as the query names them, in its order.
        const QStringList names
            = c.query.section(QStringLiteral(" FROM "), 0, 0).mid(7).split(QStringLiteral(", "));
        QStringList rows;
        for (const SqlRow& row : await(db->rawQuery(c.query))) {
            QStringList values;
            // A NULL and an empty text look the same here: both leave nothing between the bars, as
            // in conv-old||0|0|0.
            for (const QString& name : names)
                values << row.value(name).toString();
            rows << values.join(QLatin1Char('|'));
        }
        // The order counts, so a query that returns several rows needs an ORDER BY.
        EXPECT_EQ(rows, c.expected);
    }
}

// A restore that failed replaced nothing, so it has no room to make: the files the user had,
// older backups among them, stay as they were.
TEST_F(BackupRestoreTest, AFailedRestorePrunesNothing)
{
    fillConversation(db, QStringLiteral("live"), 3);
    const auto older = await(service->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(older);
    age(older->path, 100);
    // With a limit of one byte, any clean-up would remove the older backup, so its survival shows
    // that none took place.
    await(service->setLimitBytes(1));
    const QString path = clashingFile();
    EXPECT_THROW(await(service->restore(path, true)), BackupError);
    EXPECT_TRUE(QFileInfo::exists(older->path)) << "an older backup survives a restore that failed";
    // The older backup and the safety backup of the failed attempt.
    EXPECT_EQ(await(service->list()).size(), 2);
}

// The user picks the oldest backup of a folder at its limit, and the restore fails; trying
// again fails again. No attempt may cost a file: not the chosen one, nor any other.
TEST_F(BackupRestoreTest, RetryingAFailedRestoreOfTheOldestBackupCostsNoFile)
{
    fillConversation(db, QStringLiteral("live"), 3);
    const QString chosen = QDir(backupDir()).filePath(QStringLiteral("20200101-000000-PC-manual.db"));
    // Places a file that fails during the copy among the backups, under a name in their usual
    // form. QFile::copy returns false when the target exists, so the assertion also guards against
    // a leftover.
    ASSERT_TRUE(QFile::copy(clashingFile(), chosen));
    age(chosen, 1000);
    const auto newer = await(service->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(newer);
    age(newer->path, 500);
    qint64 total = 0;
    for (const BackupEntry& entry : await(service->list()))
        total += entry.size;
    // The limit equals what the two files take up now. Every further safety backup exceeds it, and
    // the chosen file, aged 1000 against 500, would be the first to go.
    await(service->setLimitBytes(total));

    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_THROW(await(service->restore(chosen, true)), BackupError);
        EXPECT_TRUE(QFileInfo::exists(chosen)) << "the chosen backup survives";
        EXPECT_TRUE(QFileInfo::exists(newer->path));
        // Gives 3, 4 and 5 files over the three attempts, all of them above the limit.
        EXPECT_EQ(await(service->list()).size(), 2 + attempt) << "each attempt only adds its safety backup";
        EXPECT_EQ(contents(),
            (QStringList { QStringLiteral("live-0"), QStringLiteral("live-1"), QStringLiteral("live-2") }));
    }
}

// The copy reuses the pages its DELETE has just freed. A statement that could fail on its own
// would keep their old content in a statement journal, which for a real history spills into a
// temporary file: the whole database written a second time.
TEST_F(BackupRestoreTest, TheCopyKeepsNoStatementJournal)
{
    // Declared first and so destroyed last, after the database and service below have let go of
    // connections that use its file system.
    StatementJournalCounter counter;
    // The fixture's own database was opened before the counter existed and would not be counted,
    // so the test opens another.
    auto live = await(Database::open(home.filePath(QStringLiteral("journal/morrowick.db"))));
    // A journal of a few rows would stay in memory and never reach xOpen; 3000 messages give it
    // enough content to spill.
    fillConversation(live, QStringLiteral("live"), 3000);
    auto backups = std::make_shared<BackupService>(
        live, prefs, QStringLiteral("PC"), lock, std::make_shared<PlatformDbSnapshotAdapter>(), nullptr);
    const auto saved = await(backups->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(saved);
    // Makes the live data differ from the file, so the 3000 messages counted at the end must have
    // come from the restore.
    await(live->execute(QStringLiteral("DELETE FROM chat_messages WHERE rowid % 2 = 0")));

    // Read only now, so journals opened while filling, backing up or deleting do not count against
    // the restore.
    const int before = counter.opened();
    await(backups->restore(saved->path, true));
    EXPECT_EQ(counter.opened(), before);
    const SqlRows rows = await(live->rawQuery(QStringLiteral("SELECT COUNT(*) FROM chat_messages")));
    EXPECT_EQ(rows.first().first().toInt(), 3000);
}

TEST_F(BackupRestoreTest, TheLimitNeverRemovesTheFileBeingRestored)
{
    fillConversation(db, QStringLiteral("A"), 50);
    const auto oldest = await(service->backup(QStringLiteral("manual"), true));
    ASSERT_TRUE(oldest);
    age(oldest->path, 100);
    fillConversation(db, QStringLiteral("B"), 50);
    // Room for one file only: the safety backup would push the oldest out. Neither goes: the
    // safety backup holds what the restore replaced, the file restored what the user chose.
    await(service->setLimitBytes(oldest->size + 1));
    await(service->restore(oldest->path, true));
    // The 50 messages of B are gone again, so the restore did run with the folder at its limit.
    EXPECT_EQ(count(QStringLiteral("chat_messages")), 50);
    const QList<BackupEntry> listed = await(service->list());
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.first().reason, QStringLiteral("restore"));
    EXPECT_EQ(listed.last().path, oldest->path);
}

} // namespace
