#include "base/json.h"
#include "data/deletion_log/killer_file.h"

#include <gtest/gtest.h>

#include <limits>

// The deletion log's text is written straight from the tombstones, without building the JSON
// document first. Every reader (older builds, the other devices, the log's own size accounting)
// expects the document's text, so each tombstone must come out byte for byte as the document
// would have written it, whatever its strings hold.
namespace {

VectorClock vectorOf(const char* json)
{
    return VectorClock::parse(QString::fromUtf8(json));
}

SeenWrites sightOf(const char* json)
{
    return SeenWrites::fromJson(jsonParse(QByteArray(json)));
}

// Strings a user's titles, ids from other devices or imported files may carry.
const QString kAwkward[] = {
    QString(),
    QStringLiteral("plain-id-0001"),
    QStringLiteral("引号\"反斜杠\\斜杠/"),
    QString::fromUtf8("\x01\x08\x09\x0a\x0c\x0d\x1f\x7f"),
    QStringLiteral("😀 表情与汉字 ü é"),
    QString(QChar(0xD800)) + QStringLiteral("lone high"),
    QStringLiteral("lone low") + QString(QChar(0xDC00)),
    QString(QChar(0xFFFF)) + QString(QChar(0x07FF)) + QString(QChar(0x0080)),
};

struct SightCase {
    const char* name;
    std::optional<SeenWrites> seen;
};

std::vector<SightCase> sights()
{
    SeenWrites::Holdings full;
    full.titleAt = 300;
    full.pinnedAt = 0;
    full.memories = vectorOf(R"({"a":5,"b":2})");
    full.summary = vectorOf(R"({"a":4})");
    full.settingsAt = 200;
    full.viewAt = -1;
    full.restoredAt = 9'000'000'000'000;
    return {
        { "none", std::nullopt },
        { "message", SeenWrites(vectorOf(R"({"dev-a":3,"dev-b":12})"), std::nullopt) },
        { "earlier_conversation", SeenWrites(vectorOf("{}"), 1234) },
        { "nothing_held", SeenWrites(VectorClock(), SeenWrites::Holdings {}) },
        { "everything_held", SeenWrites(vectorOf(R"({"a":6})"), full) },
        { "some_kinds_judged", sightOf(R"({"vector":{"x":1},"titleAt":null,"summary":null,"viewAt":5})") },
        { "odd_devices",
            SeenWrites(VectorClock().tick(QStringLiteral("dev\"\\")).tick(QStringLiteral("设备😀")), 7) },
    };
}

TEST(KillerRecordText, EachTombstoneIsWrittenAsTheDocumentWouldWriteIt)
{
    const qint64 times[] = { 0, -5, 1'766'050'000'123, std::numeric_limits<qint64>::max(),
        std::numeric_limits<qint64>::min() };
    std::vector<KillerRecord> all;
    for (const SightCase& s : sights()) {
        for (const QString& text : kAwkward) {
            for (const qint64 at : times) {
                const KillerRecord records[] = {
                    KillerRecord(QStringLiteral("message"), QStringLiteral("c-") + text, text, at, s.seen),
                    KillerRecord(QStringLiteral("conversation"), text, std::nullopt, at, s.seen)
                        .withDeviceId(text),
                    KillerRecord(text, text, QString(), at, s.seen),
                };
                for (const KillerRecord& record : records) {
                    std::string written;
                    record.appendJson(written);
                    EXPECT_EQ(written, jsonDump(record.toJson()).toStdString())
                        << s.name << " / " << text.toStdString() << " / " << at;
                    all.push_back(record);
                }
            }
        }
    }
    // The log as a whole: the array of them, and none.
    Json array = Json::array();
    for (const KillerRecord& record : all)
        array.push_back(record.toJson());
    EXPECT_EQ(KillerFile(all).toJsonUtf8(), jsonDump(array).toStdString());
    EXPECT_EQ(KillerFile(all).toJsonText(), jsonDumpString(array));
    EXPECT_EQ(KillerFile().toJsonUtf8(), "[]");
    // The size the log reckons its text at (its room, its trims) is the size of that text.
    EXPECT_EQ(KillerFile(all).textBytes(), qint64(KillerFile(all).toJsonUtf8().size()));
    for (const KillerRecord& record : all) {
        std::string one;
        record.appendJson(one);
        ASSERT_EQ(KillerFile::addedBytes(record), qint64(one.size()) + 1) << one;
    }
    // And the version vectors rows carry, written the same way.
    for (const SightCase& s : sights()) {
        if (s.seen)
            EXPECT_EQ(s.seen->vector().serialize(), jsonDumpString(s.seen->vector().toJson())) << s.name;
    }
}

} // namespace
