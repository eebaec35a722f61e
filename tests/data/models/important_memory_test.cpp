/*
 * Pins down how an ImportantMemory is weighed, changed and stored. A fixture puts a settable clock
 * behind Clock, so ages and write times are exact numbers. The weight is checked against a table
 * of ages and re-extraction counts, and a chain of create, markUsed and edit shows which writes
 * move the version vector alone and which move the edit vector too. One JSON sample then goes
 * through the JSON and row forms, and is altered one key at a time to test defaults and error
 * texts.
 */
#include "base/clock.h"
#include "data/models/important_memory.h"
#include "record_test_support.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>

using namespace recordtest;

namespace {
// Both constants are in milliseconds, as the clock and the stored times are; a day is 24 * 60 * 60
// * 1000.
constexpr qint64 kNow = 1770000000000;
constexpr qint64 kDay = 86400000;

class ImportantMemoryTest : public ::testing::Test {
protected:
    // The fixture keeps its own pointer to the installed clock, so a test can move the time midway
    // with setMs.
    void SetUp() override
    {
        clock_ = std::make_shared<ManualClock>(kNow);
        Clock::setInstance(clock_);
    }
    std::shared_ptr<ManualClock> clock_;
};

// The round-trip test compares bytes, so key order and spacing must match what toJson writes. The
// tags and both vectors are JSON text inside a JSON string, hence the doubled quoting.
const char* const kMemory
    = R"({"id":"mem-1","conversation_id":"c1","summary":"用户喜欢猫","tags":"[\"猫\",\"宠物\"]",)"
      R"("importance":0.8,"created_at":1000,"version_vector":"{\"A\":2,\"B\":1}","device_id":"A",)"
      R"("deleted":0,"locked":1,"reextract_count":3,"last_used_at":2000,"scope":"role","scope_key":"m1",)"
      R"("edit_vector":"{\"A\":2}"})";
} // namespace

TEST_F(ImportantMemoryTest, EffectiveImportanceFadesBelowPointSevenAndRisesWithReextraction)
{
    struct Case {
        double importance;
        qint64 ageDays; // since the last use
        qint64 reextractions;
        double expected;
    };
    // A month counts as 30 days and each one multiplies by 0.7: 45 days round to 2 months, so 0.5
    // * 0.7 * 0.7 = 0.245. Re-extractions multiply by 1 plus the boost: ten of them give 0.5 * 1.6
    // = 0.8.
    const Case cases[] = {
        { 0.5, 45, 0, 0.245 }, // 1.5 months round to 2
        { 0.5, 14, 0, 0.5 }, // 0.47 months round to 0
        { 0.5, 15, 0, 0.35 }, // 0.5 months round up to 1
        { 0.7, 3000, 0, 0.7 }, // 0.7 and above never fade
        { 0.69, 730, 0, 0.69 * std::pow(0.7, 12) }, // capped at 12 months
        { 0.9, 0, 5, 1.0 }, // boost 0.4 -> 1.26, limited to 1
        { 0.5, 0, 10, 0.8 }, // boost stops at 0.6
        { 0.5, -90, 0, 0.5 }, // a future reference counts as no age
        { -0.5, 0, 0, 0.0 }, // the result stays within 0..1
    };
    for (const Case& c : cases) {
        // occurredAt becomes the last use as well as the creation time, so ageDays is the age the
        // fade sees; -90 puts that time 90 days after the clock.
        const ImportantMemory m = ImportantMemory::create(
            "c1", "A", "s", {}, c.importance, { .occurredAt = utc(kNow - c.ageDays * kDay) })
                                      .copyWith({ .reextractCount = c.reextractions });
        EXPECT_NEAR(m.effectiveImportance(), c.expected, 1e-12)
            << c.importance << " after " << c.ageDays << " days, " << c.reextractions << " re-extractions";
    }

    // Without a last-use time the age counts from creation.
    Json map = parse(kMemory);
    map["last_used_at"] = nullptr;
    map["importance"] = 0.5;
    // The sample's 3 re-extractions would boost the result, so they are cleared to leave only the
    // fade, which matches the first case above.
    map["reextract_count"] = 0;
    map["created_at"] = kNow - 45 * kDay;
    EXPECT_NEAR(ImportantMemory::fromJson(map).effectiveImportance(), 0.245, 1e-12);
}

TEST_F(ImportantMemoryTest, CreateEditAndMarkUsed)
{
    // 23:30 in Shanghai is 15:30 UTC: the instant must stay the same while the stored form changes
    // to UTC.
    const QDateTime occurred(QDate(2025, 12, 31), QTime(23, 30), QTimeZone("Asia/Shanghai"));
    const ImportantMemory m
        = ImportantMemory::create("c1", "A", "要点", { "t" }, 0.6, { .occurredAt = occurred });
    EXPECT_EQ(m.createdAt().toMSecsSinceEpoch(), occurred.toMSecsSinceEpoch());
    EXPECT_EQ(m.createdAt().timeSpec(), Qt::UTC);
    EXPECT_EQ(m.lastUsedAt(), std::optional<QDateTime>(m.createdAt()));
    EXPECT_EQ(m.scope(), "personal");
    EXPECT_EQ(m.scopeKey(), "");
    EXPECT_EQ(m.versionVector().serialize(), R"({"A":1})");
    EXPECT_EQ(ImportantMemory::create("c1", "A", "x", {}, 1).createdAt(), utc(kNow));

    // Moving the clock lets the time of use be told apart from the time of creation.
    clock_->setMs(kNow + 5000);
    const ImportantMemory used = m.markUsed("B");
    EXPECT_EQ(used.deviceId(), "A");
    EXPECT_EQ(used.versionVector().serialize(), R"({"A":1,"B":1})");
    EXPECT_EQ(used.reextractCount(), 1);
    EXPECT_EQ(used.lastUsedAt(), std::optional<QDateTime>(utc(kNow + 5000)));
    // A use is no edit: only the version moves.
    EXPECT_EQ(used.editVector().serialize(), R"({"A":1})");
    // Nor is a re-extraction, nor a change to what the point already says.
    const ImportantMemory found = used.edit("C", { .newSummary = m.summary(), .newReextractCount = 2 });
    EXPECT_EQ(found.deviceId(), "A");
    EXPECT_EQ(found.versionVector().serialize(), R"({"A":1,"B":1,"C":1})");
    EXPECT_EQ(found.editVector().serialize(), R"({"A":1})");

    // This starts from `used`, not from `found`, so C's counter goes to 1 and not 2. The new
    // summary makes it a real edit: C enters the edit vector and becomes the record's device,
    // while the last use stays as it was.
    const ImportantMemory edited
        = used.edit("C", { .newSummary = "新", .newDeleted = true, .newReextractCount = 7 });
    EXPECT_EQ(edited.summary(), "新");
    EXPECT_TRUE(edited.deleted());
    EXPECT_FALSE(edited.locked());
    EXPECT_EQ(edited.reextractCount(), 7);
    EXPECT_EQ(edited.deviceId(), "C");
    EXPECT_EQ(edited.versionVector().serialize(), R"({"A":1,"B":1,"C":1})");
    EXPECT_EQ(edited.editVector().serialize(), R"({"A":1,"C":1})");
    EXPECT_EQ(edited.lastUsedAt(), used.lastUsedAt());
    EXPECT_EQ(edited.tags(), QStringList { "t" });
    EXPECT_EQ(edited.id(), m.id());
}

TEST_F(ImportantMemoryTest, MapFormRoundTripsWithNullLastUse)
{
    EXPECT_EQ(jsonDump(ImportantMemory::fromJson(parse(kMemory)).toJson()), QByteArray(kMemory));
    EXPECT_EQ(jsonDump(ImportantMemory::fromRow(ImportantMemory::fromJson(parse(kMemory)).toRow()).toJson()),
        QByteArray(kMemory));

    // A missing key reads as no last use, yet is written back as an explicit null in both forms;
    // in the row that is an invalid QVariant under a key that is present.
    Json noUse = parse(kMemory);
    noUse.erase("last_used_at");
    const ImportantMemory read = ImportantMemory::fromJson(noUse);
    EXPECT_FALSE(read.lastUsedAt().has_value());
    const Json written = read.toJson();
    ASSERT_TRUE(written.contains("last_used_at"));
    EXPECT_TRUE(written["last_used_at"].is_null());
    const SqlRow row = read.toRow();
    ASSERT_TRUE(row.contains("last_used_at"));
    EXPECT_FALSE(row.value("last_used_at").isValid());
    EXPECT_FALSE(ImportantMemory::fromRow(row).lastUsedAt().has_value());
}

TEST_F(ImportantMemoryTest, ReadsEachKeyStrictly)
{
    // `value` is JSON text, or nullptr to remove the key. `error` is a part of the expected
    // message; when it is null the read must succeed and `check` runs, so only the error cases may
    // leave `check` empty.
    struct Case {
        const char* key;
        const char* value;
        const char* error;
        std::function<void(const ImportantMemory&)> check;
    };
    // Tags are accepted as a list or as JSON text holding one, and 2.7 re-extractions are cut to
    // 2. For the edit vector, each counter is limited by the sample's version vector {A:2, B:1}: A
    // falls from 5 to 2, B stays at 1, and C, which has no entry there, is dropped.
    const Case cases[] = {
        { "scope", nullptr, nullptr, [](const ImportantMemory& m) { EXPECT_EQ(m.scope(), "personal"); } },
        { "scope_key", nullptr, nullptr, [](const ImportantMemory& m) { EXPECT_EQ(m.scopeKey(), ""); } },
        { "reextract_count", nullptr, nullptr,
            [](const ImportantMemory& m) { EXPECT_EQ(m.reextractCount(), 0); } },
        { "reextract_count", "2.7", nullptr,
            [](const ImportantMemory& m) { EXPECT_EQ(m.reextractCount(), 2); } },
        { "importance", "1", nullptr, [](const ImportantMemory& m) { EXPECT_EQ(m.importance(), 1.0); } },
        { "locked", nullptr, nullptr, [](const ImportantMemory& m) { EXPECT_FALSE(m.locked()); } },
        { "tags", nullptr, nullptr, [](const ImportantMemory& m) { EXPECT_TRUE(m.tags().isEmpty()); } },
        { "tags", R"(["a","b"])", nullptr,
            [](const ImportantMemory& m) {
                EXPECT_EQ(m.tags(), (QStringList { "a", "b" }));
            } },
        { "tags", "\"\"", "\"tags\" is not valid JSON text", {} },
        { "tags", "\"{}\"", "\"tags\" must be a list of texts, got a map", {} },
        { "tags", "\"[1]\"", "\"tags\" holds a number where a text belongs", {} },
        { "tags", "3", "\"tags\" must be a list of texts, got a number", {} },
        { "importance", nullptr, "\"importance\" is missing", {} },
        { "importance", "\"0.5\"", "\"importance\" must be a number", {} },
        { "created_at", nullptr, "\"created_at\" is missing", {} },
        { "version_vector", nullptr, "\"version_vector\" is missing", {} },
        { "deleted", "false", "\"deleted\" must be a number", {} },
        { "last_used_at", "\"x\"", "\"last_used_at\" must be a number", {} },
        { "scope", "1", "\"scope\" must be text", {} },
        { "scope_key", "[]", "\"scope_key\" must be text", {} },
        { "summary", nullptr, "\"summary\" is missing", {} },
        // A row of an earlier build, which did not tell edits from uses: its writer's counter.
        { "edit_vector", nullptr, nullptr,
            [](const ImportantMemory& m) { EXPECT_EQ(m.editVector().serialize(), R"({"A":2})"); } },
        // Never past the version it belongs to.
        { "edit_vector", R"("{\"A\":5,\"B\":1,\"C\":4}")", nullptr,
            [](const ImportantMemory& m) { EXPECT_EQ(m.editVector().serialize(), R"({"A":2,"B":1})"); } },
        { "edit_vector", "\"[]\"", "edit_vector", {} },
    };
    for (const Case& c : cases) {
        const Json map = withKey(parse(kMemory), c.key, c.value);
        // A null pointer must not be appended to a std::string, so a removed key gets a
        // placeholder in the trace.
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "<missing>"));
        if (c.error) {
            // errorOf returns an empty text when nothing is thrown, so a read that wrongly
            // succeeds fails the search below.
            const std::string error = errorOf([&] { ImportantMemory::fromJson(map); });
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            c.check(ImportantMemory::fromJson(map));
        }
    }
}
