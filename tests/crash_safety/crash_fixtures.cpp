/*
 * Builds the SQLite databases, the JSON export and the zip archive that the crash tests start
 * from. The fixture writers fill a Content with models made by the small helpers, and
 * writeDatabase stores it as table rows. The import and wizard writers also spell out JSON by hand
 * and save their input through writeFile. Live data goes under the Root, and what an operation
 * reads besides goes under the Inputs. Model times are offsets from one fixed instant and clocks
 * are fixed tick counts, so they do not depend on when the fixture is built.
 */
#include "crash_safety/crash_fixtures.h"

#include "core/database.h"
#include "core/sql_executor.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/models/important_memory.h"
#include "data/store/store_schema.h"
#include "import/import_orchestrator.h"
#include "support/qt_helpers.h"
#include "support/zip_builder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <stdexcept>

namespace crash {

namespace {

constexpr qint64 kBaseMs = 1714521600000; // 2024-05-01T00:00:00Z

// UTC is given explicitly so that isoTime's text ends in Z and does not shift with the machine's
// time zone.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Ticks a device as often as its count says: { "dev-peer", 2 } is newer than { "dev-peer", 1 },
// while clocks that name different devices are concurrent. A count of 0 adds no tick.
VectorClock clockOf(std::initializer_list<std::pair<const char*, int>> counts)
{
    VectorClock clock;
    for (const auto& [device, n] : counts)
        for (int i = 0; i < n; ++i)
            clock = clock.tick(QString::fromLatin1(device));
    return clock;
}

// Rows of a realistic size, so that a slice spans many pages.
QString body(const QString& tag)
{
    return tag + QStringLiteral(" —— 这是一条用来检验进程被强行结束时数据是否完好的消息，")
        + QStringLiteral(
            "内容写得长一些，好让每一行都占用可观的页面空间。The quick brown fox jumps over the lazy dog.");
}

ChatMessage message(
    const QString& id, const QString& conversation, int i, const QString& content, const VectorClock& clock)
{
    // The index sets role and time: even is the user, odd the assistant, and i = 90 lies 90
    // seconds after the base. The device id is dev-peer even for messages edited here; the version
    // vector alone marks those.
    ChatMessage::Fields f;
    f.id = id;
    f.conversationId = conversation;
    f.role = i % 2 == 0 ? MessageRole::user : MessageRole::assistant;
    f.content = content;
    f.createdAt = at(kBaseMs + qint64(i) * 1000);
    f.updatedAt = f.createdAt;
    f.deviceId = QStringLiteral("dev-peer");
    f.versionVector = clock;
    return ChatMessage(std::move(f));
}

ImportantMemory memory(int i, const QString& summary, const VectorClock& clock)
{
    ImportantMemory::Fields f;
    // Memory 23 belongs to conv-3, one of the ten conversations writeMergeFixture creates.
    f.id = QStringLiteral("mem-%1").arg(i);
    f.conversationId = QStringLiteral("conv-%1").arg(i % 10);
    f.summary = summary;
    f.tags = { QStringLiteral("测试") };
    f.importance = 0.5;
    f.createdAt = at(kBaseMs + i);
    f.versionVector = clock;
    f.deviceId = QStringLiteral("dev-peer");
    return ImportantMemory(std::move(f));
}

// updatedMs is a full timestamp, not an index as in the other builders, so callers add the base
// themselves.
Conversation conversation(const QString& id, const QString& title, qint64 updatedMs)
{
    Conversation::Fields f;
    f.id = id;
    f.title = title;
    f.createdAt = at(kBaseMs);
    f.updatedAt = at(updatedMs);
    return Conversation(std::move(f));
}

struct Content {
    QList<Conversation> conversations;
    QList<ChatMessage> messages;
    QList<ImportantMemory> memories;
};

// Writes a database file with the app's tables holding `content`, closed again afterwards (so
// no log file is left beside it to copy).
void writeDatabase(const QString& path, const Content& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Rows of an older file at this path would otherwise mix with the new ones. If there is none,
    // remove just returns false.
    QFile::remove(path);
    QList<SqlRow> conversations;
    QList<SqlRow> messages;
    QList<SqlRow> memories;
    for (const Conversation& c : content.conversations)
        conversations << c.toRow();
    for (const ChatMessage& m : content.messages)
        messages << m.toRow();
    for (const ImportantMemory& m : content.memories)
        memories << m.toRow();
    auto db = await(Database::open(path));
    // Schema and rows go in as one transaction, which spares a commit per row for thousands of
    // inserts. The tables have to exist before the first insert, so ensureAll comes first.
    await(db->transaction([conversations, messages, memories](SqlExecutor& sql) {
        StoreSchema::ensureAll(sql);
        for (const SqlRow& row : conversations)
            sql.insert(QStringLiteral("conversations"), row);
        for (const SqlRow& row : messages)
            sql.insert(QStringLiteral("chat_messages"), row);
        for (const SqlRow& row : memories)
            sql.insert(QStringLiteral("important_memories"), row);
    }));
}

// One conversation of `count` messages whose ids and contents start with `tag`.
Content oneConversation(const QString& tag, int count)
{
    Content content;
    // The tag 备份 gives conversation conv-备份 with messages 备份-0, 备份-1 and so on, so different tags
    // share no ids.
    const QString id = QStringLiteral("conv-") + tag;
    content.conversations << conversation(id, tag, kBaseMs);
    for (int i = 0; i < count; ++i)
        content.messages << message(tag + QStringLiteral("-%1").arg(i), id, i,
            body(tag + QStringLiteral("-%1").arg(i)), clockOf({ { "dev-peer", 1 } }));
    return content;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write throws just as a failed open does, so a test stops here instead of running on
    // a truncated input.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QString isoTime(int second)
{
    // isoTime(90) is 2024-05-01T00:01:30Z, the time message() gives index 90.
    return at(kBaseMs + qint64(second) * 1000).toString(Qt::ISODate);
}

} // namespace

void writeMergeFixture(const Root& live, const Inputs& inputs)
{
    Content here;
    Content there;
    // Both sides hold the same ten ids, and the snapshot's copy is updated one second later, which
    // makes its title the newer one.
    for (int c = 0; c < 10; ++c) {
        const QString id = QStringLiteral("conv-%1").arg(c);
        here.conversations << conversation(id, QStringLiteral("本机 %1").arg(c), kBaseMs + 1000);
        there.conversations << conversation(id, QStringLiteral("对端 %1").arg(c), kBaseMs + 2000);
    }
    for (int i = 0; i < 10000; ++i) {
        const QString id = QStringLiteral("m-%1").arg(i);
        const QString conv = QStringLiteral("conv-%1").arg(i % 10);
        if (i < 3000) {
            // One peer tick here against two there: the snapshot's clock includes the live one and
            // is newer.
            here.messages << message(
                id, conv, i, body(QStringLiteral("旧 %1").arg(i)), clockOf({ { "dev-peer", 1 } }));
            there.messages << message(
                id, conv, i, body(QStringLiteral("新 %1").arg(i)), clockOf({ { "dev-peer", 2 } }));
        } else if (i < 4000) {
            // Each side has a tick the other lacks, so neither clock includes the other and the
            // edits conflict.
            here.messages << message(
                id, conv, i, body(QStringLiteral("本机 %1").arg(i)), clockOf({ { "dev-local", 1 } }));
            there.messages << message(
                id, conv, i, body(QStringLiteral("对端 %1").arg(i)), clockOf({ { "dev-peer", 1 } }));
        } else if (i < 6000) {
            // Content and clock must both stay identical here, or these stop being the equal rows.
            here.messages << message(
                id, conv, i, body(QStringLiteral("相同 %1").arg(i)), clockOf({ { "dev-peer", 1 } }));
            there.messages << message(
                id, conv, i, body(QStringLiteral("相同 %1").arg(i)), clockOf({ { "dev-peer", 1 } }));
        } else {
            there.messages << message(
                id, conv, i, body(QStringLiteral("新增 %1").arg(i)), clockOf({ { "dev-peer", 1 } }));
        }
    }
    for (int i = 0; i < 40; ++i) {
        // Memories 0 to 19 exist live with an older clock; 20 to 39 are in the snapshot alone.
        if (i < 20)
            here.memories << memory(i, QStringLiteral("旧记忆 %1").arg(i), clockOf({ { "dev-peer", 1 } }));
        there.memories << memory(i, QStringLiteral("新记忆 %1").arg(i), clockOf({ { "dev-peer", 2 } }));
    }
    writeDatabase(live.database(), here);
    writeDatabase(inputs.snapshot(), there);
}

void writeImportFixture(const Root& live, const Inputs& inputs)
{
    // The JSON is joined without escaping, which works because the ids and body() texts contain no
    // quotes, backslashes or control characters. Any new text has to keep to that.
    QByteArray json = R"({"id":"imp","title":"导入的会话","messages":[)";
    for (int i = 0; i < 4500; ++i) {
        if (i > 0)
            json += ',';
        json += R"({"id":"m-)" + QByteArray::number(i) + R"(","role":")" + (i % 2 == 0 ? "user" : "assistant")
            + R"(","content":")" + body(QStringLiteral("导入 %1").arg(i)).toUtf8() + R"(","inserted_at":")"
            + isoTime(i).toUtf8() + R"("})";
    }
    json += "]}";
    writeFile(inputs.chatExport(), json);

    // The messages as the importer reads them, so the stored ones carry the same versions.
    const ImportOrchestrator reader(nullptr, kDeviceId);
    const ParseResult parsed = reader.parseBytes(json, QStringLiteral("chat.json"));
    // Live rows are derived from the parsed messages, so a parser that dropped some would quietly
    // shrink the overlap; the count has to be exact.
    if (!parsed.jsonResult || parsed.jsonResult->messages.size() != 4500)
        throw std::runtime_error("the import fixture did not read back");
    Content here = oneConversation(QStringLiteral("其他"), 500);
    here.conversations << conversation(QStringLiteral("imp"), QStringLiteral("导入的会话"), kBaseMs);
    const QList<ChatMessage>& incoming = parsed.jsonResult->messages;
    for (qsizetype i = 0; i < incoming.size(); ++i) {
        // The remainder by 3 picks the case, 1500 messages each: 0 is stored blank under its
        // parsed version, 1 gets other text and a dev-local clock in place of the parsed one, and
        // 2 is left out of the live data.
        if (i % 3 == 0)
            here.messages << incoming[i].copyWith({ .content = QString() });
        else if (i % 3 == 1)
            here.messages << incoming[i].copyWith({ .content = body(QStringLiteral("本机改过 %1").arg(i)),
                .versionVector = clockOf({ { "dev-local", 1 } }) });
    }
    writeDatabase(live.database(), here);
}

void writeBackupFixture(const Root& live)
{
    writeDatabase(live.database(), oneConversation(QStringLiteral("备份"), 8000));
}

void writeRestoreFixture(const Root& live, const Inputs& inputs)
{
    // The tags differ, so the two databases have no message id in common and a row left over from
    // either one can be told apart.
    writeDatabase(live.database(), oneConversation(QStringLiteral("现有"), 5000));
    writeDatabase(inputs.restoreFrom(), oneConversation(QStringLiteral("回溯"), 7000));
}

void writeWizardFixture(const Root& live, const Inputs& inputs)
{
    writeDatabase(live.database(), oneConversation(QStringLiteral("已有"), 2000));

    QList<ZipItem> items;
    // The session's update time, 5000 seconds in, lies after its last message at 2999 seconds.
    QByteArray session = R"({"id":"s-1","title":"向导导入","inserted_at":")" + isoTime(0).toUtf8()
        + R"(","updated_at":")" + isoTime(5000).toUtf8() + R"(","messages":[)";
    // The fixed seed gives the same attachment bytes on each call. Random bytes also barely
    // compress.
    QRandomGenerator random(39);
    for (int i = 0; i < 3000; ++i) {
        if (i > 0)
            session += ',';
        const QByteArray text = body(QStringLiteral("向导 %1").arg(i)).toUtf8();
        // The fragments list stays open here so that a FILE entry can follow the text; it is
        // closed after the branch below.
        session += R"({"id":"x-)" + QByteArray::number(i) + R"(","role":")"
            + (i % 2 == 0 ? "user" : "assistant") + R"(","inserted_at":")" + isoTime(i).toUtf8()
            + R"(","fragments":[{"type":")" + (i % 2 == 0 ? "REQUEST" : "RESPONSE") + R"(","content":")"
            + text + R"("})";
        // Messages 0, 20, 40 and so on up to 2980 carry a file, 150 files of 32 KiB.
        if (i % 20 == 0) {
            const QByteArray name = "f-" + QByteArray::number(i) + ".bin";
            session += R"(,{"type":"FILE","files":[{"file_name":")" + name
                + R"(","export_path":"chat_sessions/files/)" + name + R"("}]})";
            QByteArray bytes(32 * 1024, Qt::Uninitialized);
            // The buffer starts uninitialised, so the fill must cover it: 32768 / 4 = 8192 words
            // do so exactly. A size not divisible by 4 would leave its last bytes unset.
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            // The entry name starts with export/, which export_path in the JSON leaves out; the
            // rest of the two paths has to match.
            items << ZipItem { QStringLiteral("export/chat_sessions/files/") + QString::fromLatin1(name),
                bytes };
        }
        session += "]}";
    }
    session += "]}";
    items << ZipItem { QStringLiteral("export/chat_sessions/s-1.json"), session };
    writeFile(inputs.archive(), buildZip(items));
}

} // namespace crash
