/*
 * Runs the built program as a child process with an export file among its arguments, and checks
 * what it stored. Each test writes the export into the test home, points MORROWICK_HOME at a data
 * root of its own and starts the program without a display. It then polls the program's SQLite
 * database through countOf() until the expected messages are there, ends the process and checks
 * titles, ids, contents and copied files. MORROWICK_BIN_DIR has to name the folder with the
 * program.
 */
#include "import/import_hashes.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

namespace {

// Reads a count from the program's database with a connection of our own; nothing when the
// file or its tables are not there yet.
std::optional<int> countOf(const QString& dbPath, const char* sql)
{
    // Polling starts before the program has created its database, so a missing file is an ordinary
    // answer here.
    if (!QFileInfo::exists(dbPath))
        return std::nullopt;
    sqlite3* db = nullptr;
    std::optional<int> count;
    // Opened without the create flag, so this connection cannot leave an empty database where the
    // program is about to create its own.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // Waits up to a second for a lock held by the program instead of failing at once.
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* statement = nullptr;
        // Preparing fails as long as the table does not exist, and count then stays empty, which
        // is different from a count of 0.
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        // Finalizing a null statement does nothing, so a failed prepare needs no branch. It has to
        // come before the close, which refuses while a statement is still open.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// Empty when the variable is not set; the caller's existence check then ends the test with its
// hint.
QString programPath()
{
    const QString bin = qEnvironmentVariable("MORROWICK_BIN_DIR");
    return bin.isEmpty() ? QString() : QDir(bin).filePath(QStringLiteral("morrowick"));
}

} // namespace

TEST(LaunchFileProgram, ImportsTheZipArchiveNamedOnTheCommandLine)
{
    const QString program = programPath();
    ASSERT_TRUE(QFileInfo::exists(program)) << "build the program first";

    const QDir home(TestHomeListener::home());
    const QString dataRoot = home.filePath(QStringLiteral("fresh zip root"));
    // The space, the Chinese characters and the mixed-case extension are part of the test: the
    // path must arrive whole and the type must be recognised whatever its case.
    const QString archivePath = home.filePath(QStringLiteral("deepseek 数据.Zip"));
    QFile file(archivePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Session z-1 has two messages and z-2 has one, which makes the three rows waited for below.
    // The session files carry no titles; those are in the index.
    file.write(buildZip({
        { "deepseek_data/chat_session_index.json",
            R"([{"id":"z-1","title":"压缩包导入"},{"id":"z-2","title":"第二个"}])" },
        { "deepseek_data/chat_sessions/z-1.json", R"({"messages":[
            {"id":"q","role":"USER","inserted_at":1714559400,"fragments":[{"type":"REQUEST","content":"这是什么山？"},
                {"type":"FILE","files":[{"file_name":"山.jpg","export_path":"chat_sessions/z-1_files/m.jpg","is_image":true}]}]},
            {"id":"a","role":"ASSISTANT","inserted_at":1714559405,"fragments":[{"type":"RESPONSE","content":"黄山。"}]}]})" },
        { "deepseek_data/chat_sessions/z-1_files/m.jpg", "JPEG BYTES" },
        { "deepseek_data/chat_sessions/z-2.json",
            R"({"messages":[{"id":"x","role":"USER","inserted_at":1714559500,"fragments":[{"type":"REQUEST","content":"在吗"}]}]})" },
    }));
    // Closing flushes the archive to disk before the program is started on it.
    file.close();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MORROWICK_HOME"), dataRoot);
    // Qt's offscreen platform lets the program run on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    // An argument of another type stands first, so the archive has to be found behind it.
    process.start(program, { QStringLiteral("readme.md"), archivePath });
    ASSERT_TRUE(process.waitForStarted());

    const QString dbPath = QDir(dataRoot).filePath(QStringLiteral("databases/morrowick.db"));
    // Also ends when the process is gone, so a crash at startup does not cost the full 60 seconds.
    // An empty count does not equal 3, so a database that is not there yet simply keeps the wait
    // going.
    const bool imported = waitUntil(
        [&] {
            return countOf(
                       dbPath, "SELECT COUNT(*) FROM chat_messages WHERE conversation_id IN ('z-1', 'z-2')")
                == 3
                || process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    // Read before the kill, which would make it false. It also tells a finished import from a wait
    // that ended because the program exited.
    const bool stillRunning = process.state() == QProcess::Running;
    // The program is expected to keep running after the import, so it is ended here. Once it has
    // finished, the checks below have the database to themselves.
    process.kill();
    process.waitForFinished(10000);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(stillRunning) << process.readAllStandardError().toStdString();

    EXPECT_EQ(
        countOf(dbPath, "SELECT COUNT(*) FROM conversations WHERE id = 'z-1' AND title = '压缩包导入'"), 1);
    EXPECT_EQ(countOf(dbPath, "SELECT COUNT(*) FROM conversations WHERE id = 'z-2' AND title = '第二个'"), 1);
    // The stored id joins "zip", the session id and the message id: session z-1 and message a give
    // zip-z-1-a.
    EXPECT_EQ(countOf(dbPath,
                  "SELECT COUNT(*) FROM chat_messages WHERE id = 'zip-z-1-a' AND role = 'assistant' "
                  "AND content = '黄山。' AND device_id = 'zip-import'"),
        1);
    // The attachment path ends in the file_name of the export, 山.jpg, and not in m.jpg, its name
    // inside the archive.
    EXPECT_EQ(countOf(dbPath,
                  "SELECT COUNT(*) FROM chat_messages WHERE id = 'zip-z-1-q' "
                  "AND attachments LIKE '%morrowick_imports/ext-%/z-1/山.jpg%'"),
        1);

    // The picture was copied into the import folder of the fresh data root.
    QStringList copies;
    QDirIterator it(QDir(dataRoot).filePath(QStringLiteral("documents/morrowick_imports")), QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        copies.append(it.next());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(copies[0].endsWith(QStringLiteral("/z-1/山.jpg")));
    QFile copy(copies[0]);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("JPEG BYTES"));
}

TEST(LaunchFileProgram, ImportsTheJsonFileNamedOnTheCommandLine)
{
    const QString bin = qEnvironmentVariable("MORROWICK_BIN_DIR");
    ASSERT_FALSE(bin.isEmpty());
    const QString program = QDir(bin).filePath(QStringLiteral("morrowick"));
    ASSERT_TRUE(QFileInfo::exists(program)) << "build the program first";

    const QDir home(TestHomeListener::home());
    const QString dataRoot = home.filePath(QStringLiteral("fresh root"));
    const QString exportPath = home.filePath(QStringLiteral("导出 的会话.Json"));
    QFile file(exportPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The second message has no role; its THINK and RESPONSE fragments are expected to make it an
    // assistant message.
    file.write(R"({"data":{"conversations":[{"id":"c-e2e","title":"命令行导入","messages":[
        {"id":"e1","role":"user","content":"你好","inserted_at":"2024-05-01T10:30:00Z"},
        {"id":"e2","fragments":[{"type":"THINK","content":"想一想"},{"type":"RESPONSE","content":"你好！"}],
         "inserted_at":"2024-05-01T10:30:04Z"}]}]}})");
    file.close();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MORROWICK_HOME"), dataRoot);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    // The JSON file stands between two arguments of other types, and neither of them may take its
    // place or stop its import.
    process.start(program, { QStringLiteral("notes.txt"), exportPath, QStringLiteral("other.zip") });
    ASSERT_TRUE(process.waitForStarted());

    const QString dbPath = QDir(dataRoot).filePath(QStringLiteral("databases/morrowick.db"));
    const bool imported = waitUntil(
        [&] {
            return countOf(dbPath, "SELECT COUNT(*) FROM chat_messages WHERE conversation_id = 'c-e2e'") == 2
                || process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    // As above, this must be read before the kill.
    const bool stillRunning = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished(10000);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(stillRunning) << process.readAllStandardError().toStdString();

    EXPECT_EQ(
        countOf(dbPath, "SELECT COUNT(*) FROM conversations WHERE id = 'c-e2e' AND title = '命令行导入'"), 1);
    // The export numbers its messages per conversation: stored under ids of this conversation.
    const QByteArray reply = "SELECT COUNT(*) FROM chat_messages WHERE id = '"
        + importStableHash(QStringLiteral("c-e2e|e2")).toUtf8()
        + "' AND role = 'assistant' AND content = '<thinking>\n想一想\n</thinking>\n你好！' "
          "AND device_id = 'imported'";
    // The id is the hash of "c-e2e|e2", conversation and message joined by a bar. The THINK
    // fragment is stored in front of the answer inside a thinking block. constData() points into
    // reply, which therefore has to be a named variable.
    EXPECT_EQ(countOf(dbPath, reply.constData()), 1);
}
