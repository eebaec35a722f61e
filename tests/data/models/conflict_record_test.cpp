/*
 * Checks the record that holds two competing versions of one message, and the MergeResult that
 * reports such a conflict. The fixtures build two fully filled versions and a pending record
 * around them. From there the tests write the record to its JSON and row forms and read it back,
 * replace version B, and feed the reader one altered key at a time to fix which input is tolerated
 * and which error the rest must give. The last test covers the result flags and the enum names.
 */
#include "data/models/conflict_merge_strategy.h"
#include "data/models/conflict_record.h"
#include "data/models/merge_result.h"
#include "record_test_support.h"

#include <gtest/gtest.h>

using namespace recordtest;

namespace {
// Fills the optional fields too, so a field lost in a round trip shows up in the compared JSON.
// Only the content, the update time and the version vector differ between versions.
ChatMessage version(const char* content, qint64 updatedMs, const char* vv)
{
    return ChatMessage({ .id = "m1",
        .conversationId = "c1",
        .role = MessageRole::assistant,
        .content = content,
        .attachments = { MessageAttachment("image", "file-1", "a.png", "image/png") },
        .createdAt = utc(100),
        .updatedAt = utc(updatedMs),
        .deviceId = "A",
        .deleted = false,
        .pinned = true,
        .versionVector = VectorClock::parse(vv),
        .speakerName = "甲",
        .speakerId = "s1" });
}

// The two vectors are concurrent: A:2, B:1 is ahead on A and A:1, B:2 is ahead on B, so neither
// version includes the other.
ConflictRecord record(
    std::optional<QString> inputA = std::nullopt, std::optional<QString> inputB = std::nullopt)
{
    return ConflictRecord("m1", "c1", version("A 版", 200, R"({"A":2,"B":1})"),
        version("B 版", 300, R"({"A":1,"B":2})"), utc(5000), std::move(inputA), std::move(inputB),
        ConflictStatus::pending);
}
} // namespace

TEST(ConflictRecord, MapFormEmbedsVersionsAsTextAndLeavesAbsentInputsOut)
{
    const ConflictRecord r = record();
    const Json map = r.toJson();
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys << QString::fromStdString(it.key());
    // Neither last_user_input key is listed, because record() without arguments leaves both inputs
    // unset; an absent input is omitted, not written as null.
    EXPECT_EQ(keys,
        (QStringList { "message_id", "conversation_id", "version_a", "version_b", "detected_at", "status" }));
    // Each version is a JSON text inside the map, not a nested object, so it needs a parse of its
    // own.
    ASSERT_TRUE(map["version_a"].is_string());
    EXPECT_EQ(map["status"], 0);

    // The embedded text reads back as version A with everything it had.
    const ChatMessage a = ChatMessage::fromJson(jsonParse(map["version_a"].get<QString>()));
    EXPECT_EQ(jsonDump(a.toJson()), jsonDump(r.versionA().toJson()));
    EXPECT_EQ(a.attachments()[0].mimeType(), std::optional<QString>("image/png"));
    EXPECT_EQ(a.versionVector().serialize(), R"({"A":2,"B":1})");

    const ConflictRecord back = ConflictRecord::fromJson(map);
    EXPECT_FALSE(back.lastUserInputA().has_value());
    EXPECT_FALSE(back.lastUserInputB().has_value());
    EXPECT_EQ(jsonDump(back.toJson()), jsonDump(map));

    // An empty input is not an absent one: "" must survive the trip through a row and through
    // JSON.
    const ConflictRecord withInputs = record("问题 A", "");
    EXPECT_EQ(jsonDump(ConflictRecord::fromRow(withInputs.toRow()).toJson()), jsonDump(withInputs.toJson()));
    EXPECT_EQ(ConflictRecord::fromJson(withInputs.toJson()).lastUserInputB(), std::optional<QString>(""));
}

TEST(ConflictRecord, ReplacingVersionBKeepsEverythingElse)
{
    const ConflictRecord first = record("qa", "qb");
    // The input is replaced together with the version: passing nullopt in the second call clears
    // "qb2" instead of keeping it.
    const ConflictRecord twice = first.withVersionB(version("B2", 400, R"({"B":3})"), "qb2")
                                     .withVersionB(version("B3", 500, R"({"B":4})"), std::nullopt);
    EXPECT_EQ(twice.versionB().content(), "B3");
    EXPECT_FALSE(twice.lastUserInputB().has_value());
    EXPECT_EQ(twice.detectedAt(), first.detectedAt());
    EXPECT_EQ(twice.status(), first.status());
    EXPECT_EQ(twice.lastUserInputA(), first.lastUserInputA());
    EXPECT_EQ(jsonDump(twice.versionA().toJson()), jsonDump(first.versionA().toJson()));
    // The times shown are the versions' update times, 200 ms for A and 500 ms for the latest B,
    // not the detection time.
    EXPECT_EQ(twice.toString(),
        "ConflictRecord(m1, 1970-01-01T00:00:00.200Z vs 1970-01-01T00:00:00.500Z, ConflictStatus.pending)");
}

TEST(ConflictRecord, ReadsStatusAndVersionsStrictly)
{
    const Json base = record().toJson();
    struct Case {
        const char* key;
        const char* value;
        const char* error; // nullptr: reads
        ConflictStatus status;
    };
    // A missing or null status reads as pending, and a fraction is cut, so 1.5 becomes 1,
    // deferred. Whole numbers outside 0 and 1 are refused. For an embedded version, text that is
    // not JSON and JSON that is not a full message give different errors. The status column is
    // unused in rows that expect an error.
    const Case cases[] = {
        { "status", nullptr, nullptr, ConflictStatus::pending },
        { "status", "null", nullptr, ConflictStatus::pending },
        { "status", "1", nullptr, ConflictStatus::deferred },
        { "status", "1.5", nullptr, ConflictStatus::deferred },
        { "status", "2", "\"status\" must be 0 or 1, got 2", {} },
        { "status", "-1", "\"status\" must be 0 or 1", {} },
        { "status", "\"0\"", "\"status\" must be a number", {} },
        { "detected_at", nullptr, "\"detected_at\" is missing", {} },
        { "message_id", "1", "\"message_id\" must be text", {} },
        { "version_a", nullptr, "\"version_a\" is missing", {} },
        { "version_a", R"({"id":"m1"})", "\"version_a\" must be text, got a map", {} },
        { "version_b", "\"{\"", "\"version_b\" is not valid JSON text", {} },
        { "version_b", R"("{\"id\":\"m1\"}")", "\"version_b\" is not a readable message", {} },
        { "last_user_input_a", "3", "\"last_user_input_a\" must be text", {} },
    };
    for (const Case& c : cases) {
        const Json map = withKey(base, c.key, c.value);
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "<missing>"));
        if (c.error) {
            const std::string error = errorOf([&] { ConflictRecord::fromJson(map); });
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(ConflictRecord::fromJson(map).status(), c.status);
        }
    }

    // A version whose role is not a wire name makes the whole record unreadable.
    Json badRole = record().versionB().toJson();
    // The wire name is case-sensitive. The inner error about the role must still be found in the
    // message the record's reader gives.
    badRole["role"] = "Assistant";
    Json map = base;
    map["version_b"] = jsonDumpString(badRole);
    const std::string error = errorOf([&] { ConflictRecord::fromJson(map); });
    EXPECT_NE(error.find("Unknown message role: Assistant"), std::string::npos) << error;
}

TEST(MergeResult, SharedResultsCarryOneFlagEach)
{
    EXPECT_TRUE(MergeResult::insertedResult().inserted());
    EXPECT_FALSE(MergeResult::insertedResult().updated() || MergeResult::insertedResult().skipped());
    EXPECT_TRUE(MergeResult::updatedResult().updated());
    EXPECT_TRUE(MergeResult::skippedResult().skipped());
    EXPECT_TRUE(MergeResult::skippedResult().conflicts().isEmpty());

    // A conflict sets none of the three flags, so callers have to look at the conflict list to
    // notice it.
    const MergeResult conflict = MergeResult::conflict(record());
    EXPECT_FALSE(conflict.inserted() || conflict.updated() || conflict.skipped());
    ASSERT_EQ(conflict.conflicts().size(), 1);
    EXPECT_EQ(conflict.conflicts()[0].messageId(), "m1");

    // A default result has the same flags as a conflict and differs by its empty list.
    const MergeResult none;
    EXPECT_FALSE(none.inserted() || none.updated() || none.skipped());
    EXPECT_TRUE(none.conflicts().isEmpty());

    EXPECT_EQ(toString(ConflictStatus::deferred), "ConflictStatus.deferred");
    EXPECT_EQ(toString(ConflictMergeStrategy::remote), "ConflictMergeStrategy.remote");
}
