/*
 * Exercises the stored forms and the edit rules of conversations, their settings and their session
 * summaries. A fixture puts a ManualClock in place before each test, so generated ids, edit stamps
 * and creation times can be compared exactly. Most tests start from a JSON text or a freshly
 * created record, change it through edit() or copyWith(), and compare the written JSON byte by
 * byte, which fixes key order and number format as well. Tables of single altered keys then show
 * which values are refused, which fall back to a default and which are converted.
 */
#include "base/clock.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/new_ids.h"
#include "data/models/session_summary.h"
#include "record_test_support.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace recordtest;

namespace {
// Every test gets a new clock at the same instant, so moving it in one test does not carry over to
// the next. The fixture keeps the pointer because tests set or advance the clock after installing
// it.
class ConversationRecordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_ = std::make_shared<ManualClock>(1770000000000);
        Clock::setInstance(clock_);
    }
    std::shared_ptr<ManualClock> clock_;
};

// The members are a JSON text inside the map. There are no edit stamps, so it also stands for a
// conversation that has not been edited.
const char* const kConversation
    = R"({"id":"conv-1","title":"标题","created_at":10,"updated_at":20,"pinned":1,"is_group":1,"member_ids":"[\"conv-a\",\"conv-b\"]"})";
} // namespace

TEST_F(ConversationRecordsTest, NewConversationIdIsLocalTimeAndUuid)
{
    // Built as local time and then converted, so the expected digits hold in whatever time zone
    // the test runs; an id made from UTC would fail wherever the two differ.
    const QDateTime local(QDate(2026, 2, 3), QTime(9, 5, 7), Qt::LocalTime);
    clock_->setMs(local.toMSecsSinceEpoch());
    const QString id = newConversationId();
    // The time part is padded with zeros, 9:05:07 giving 090507. In the UUID, the 4 that opens the
    // third group is the version and the 8, 9, a or b that opens the fourth is the variant.
    const QRegularExpression form(QStringLiteral(
        "^conv-20260203090507-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id.size(), int(strlen("conv-20260203090507-")) + 36);
    // The clock has not moved, so the time parts are equal and only the UUID can make the ids
    // differ.
    EXPECT_NE(newConversationId(), id);
    EXPECT_NE(newUuid(), newUuid());
}

// A user's edit carries its own time, leaves the update time (the list's order) alone, and is
// always later than the edit it was made on, however this device's clock stands.
TEST_F(ConversationRecordsTest, AnEditIsStampedAndTheStampTravelsWithTheMap)
{
    const Conversation read = Conversation::fromJson(parse(kConversation));
    EXPECT_EQ(read.editedAt(), std::nullopt);
    const Conversation renamed = read.edit({ .title = QStringLiteral("新") });
    EXPECT_EQ(renamed.title(), QStringLiteral("新"));
    EXPECT_EQ(renamed.updatedAt(), read.updatedAt());
    ASSERT_TRUE(renamed.editedAt());
    EXPECT_EQ(renamed.editedAt()->toMSecsSinceEpoch(), 1770000000000);
    // An edit adds the general stamp and the stamp of the field it touched, after the existing
    // keys. No key is written for the pinned or member stamps, which are unset.
    EXPECT_EQ(jsonDump(renamed.toJson()),
        QByteArray(R"({"id":"conv-1","title":"新","created_at":10,"updated_at":20,"pinned":1,"is_group":1,)"
                   R"("member_ids":"[\"conv-a\",\"conv-b\"]","edited_at":1770000000000,)"
                   R"("title_edited_at":1770000000000})"));
    EXPECT_EQ(Conversation::fromRow(renamed.toRow()).editedAt(), renamed.editedAt());
    EXPECT_EQ(Conversation::fromRow(renamed.toRow()).titleEditedAt(), renamed.editedAt());
    EXPECT_EQ(Conversation::fromRow(renamed.toRow()).pinnedEditedAt(), std::nullopt)
        << "only the title was edited";

    // The clock now stands far before the earlier edit. The new stamp is therefore the old one
    // plus a millisecond, 1770000000001, and not 5; otherwise the later edit would look older than
    // the one it was made on.
    clock_->setMs(5);
    const Conversation unpinned = renamed.edit({ .pinned = false });
    EXPECT_EQ(unpinned.editedAt()->toMSecsSinceEpoch(), 1770000000001);
    EXPECT_EQ(unpinned.pinnedEditedAt(), unpinned.editedAt());
    EXPECT_EQ(unpinned.titleEditedAt(), renamed.titleEditedAt()) << "the title keeps its own stamp";
    EXPECT_EQ(unpinned.membersEditedAt(), std::nullopt);
    EXPECT_EQ(read.copyWith({ .pinned = false }).editedAt(), std::nullopt) << "copyWith stamps nothing";

    struct Case {
        const char* value;
        std::optional<qint64> expected;
    };
    // A stamp that cannot be used reads as absent and does not make the conversation unreadable,
    // unlike created_at. Fractions are cut, so 1234.9 gives 1234. Negative numbers are refused,
    // and 253402300799999 is the largest value accepted: one more reads as absent.
    const Case cases[] = {
        { "1234", 1234 },
        { "1234.9", 1234 },
        { R"("1234")", std::nullopt },
        { "null", std::nullopt },
        { nullptr, std::nullopt },
        { "1e300", std::nullopt },
        { "-1", std::nullopt },
        { "253402300799999", 253402300799999 },
        { "253402300800000", std::nullopt },
        { "[1]", std::nullopt },
    };
    for (const Case& c : cases) {
        const std::optional<QDateTime> stamp
            = Conversation::fromJson(withKey(parse(kConversation), "edited_at", c.value)).editedAt();
        EXPECT_EQ(stamp ? std::optional<qint64>(stamp->toMSecsSinceEpoch()) : std::nullopt, c.expected)
            << (c.value ? c.value : "<missing>");
    }
}

TEST_F(ConversationRecordsTest, ConversationMapRoundTripsAndReadsMembersLeniently)
{
    EXPECT_EQ(jsonDump(Conversation::fromJson(parse(kConversation)).toJson()), QByteArray(kConversation));
    EXPECT_EQ(jsonDump(Conversation::fromRow(Conversation::fromJson(parse(kConversation)).toRow()).toJson()),
        QByteArray(kConversation));

    // Both times come from the clock, and creating a conversation does not count as an edit, so no
    // stamp is written.
    const Conversation created = Conversation::create("c9", "新对话");
    EXPECT_EQ(jsonDump(created.toJson()),
        QByteArray(R"({"id":"c9","title":"新对话","created_at":1770000000000,"updated_at":1770000000000,)"
                   R"("pinned":0,"is_group":0,"member_ids":"[]"})"));

    struct Case {
        const char* value;
        QStringList expected;
    };
    // The list may come as text or as a bare JSON list, and its numbers become text: 2.5 gives
    // "2.5". Whatever is not a list gives no members and no error.
    const Case cases[] = {
        { R"("[1,2.5,\"x\"]")", { "1", "2.5", "x" } },
        { R"(["a",3])", { "a", "3" } },
        { R"("not json")", {} },
        { R"("{\"a\":1}")", {} },
        { R"("")", {} },
        { "null", {} },
        { nullptr, {} },
        { "42", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Conversation::fromJson(withKey(parse(kConversation), "member_ids", c.value)).memberIds(),
            c.expected)
            << (c.value ? c.value : "<missing>");
}

TEST_F(ConversationRecordsTest, ConversationReadsOtherKeysStrictly)
{
    struct Case {
        const char* key;
        const char* value;
        const char* error;
    };
    // The id and the times are required, while a missing pinned flag is accepted. Flags are
    // numbers, so JSON true is refused.
    const Case cases[] = {
        { "id", nullptr, "\"id\" is missing" },
        { "title", "3", "\"title\" must be text" },
        { "created_at", "\"10\"", "\"created_at\" must be a number" },
        { "updated_at", nullptr, "\"updated_at\" is missing" },
        { "pinned", "true", "\"pinned\" must be a number" },
        { "is_group", "2", nullptr },
        { "pinned", nullptr, nullptr },
    };
    for (const Case& c : cases) {
        const Json map = withKey(parse(kConversation), c.key, c.value);
        const std::string error = errorOf([&] { Conversation::fromJson(map); });
        if (c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << c.key << ": " << error;
        else
            EXPECT_EQ(error, "") << c.key;
    }
    // Only 1 means true for this flag; 2 is readable but counts as false.
    const Conversation c = Conversation::fromJson(withKey(parse(kConversation), "is_group", "2"));
    EXPECT_FALSE(c.isGroup());
}

TEST_F(ConversationRecordsTest, ConversationCopyWithKeepsIdentity)
{
    const Conversation c = Conversation::fromJson(parse(kConversation));
    // An unset field means "keep", so emptying the members takes an explicit empty list. The id
    // and the creation time must come through unchanged.
    const Conversation copy
        = c.copyWith({ .title = "新", .updatedAt = utc(99), .memberIds = QStringList {} });
    EXPECT_EQ(copy.title(), "新");
    EXPECT_EQ(copy.updatedAt(), utc(99));
    EXPECT_TRUE(copy.memberIds().isEmpty());
    EXPECT_EQ(copy.id(), c.id());
    EXPECT_EQ(copy.createdAt(), c.createdAt());
    EXPECT_TRUE(copy.isGroup());
    EXPECT_TRUE(copy.pinned());
}

TEST_F(ConversationRecordsTest, SettingsForNewWriteOnlyTheAlwaysPresentKeys)
{
    // Optional settings such as the title, the model or the context limit are unset here and their
    // keys are left out, not written as null. The temperature is written as 1.0, so it stays a
    // decimal number in the text.
    const ConversationSettings s = ConversationSettings::forNew("c1");
    EXPECT_EQ(jsonDump(s.toJson()),
        QByteArray(R"({"conversation_id":"c1","temperature":1.0,"thinking_effort":1,"compression_enabled":1,)"
                   R"("compression_threshold":0.8,"keep_recent_count":6,"compression_level":1,)"
                   R"("keep_recent_ratio":0.15,"keep_oldest_ratio":0.1,"suppress_compression_prompt":0,)"
                   R"("skip_files":0,"skip_images":0,"auto_memory":1,"memory_sync":0,"group_rounds":2})"));

    // A stored map with only the id: the defaults, except that the compression prompt is off.
    const ConversationSettings read = ConversationSettings::fromJson(parse(R"({"conversation_id":"c1"})"));
    EXPECT_FALSE(read.compressionEnabled());
    // Switching that one flag on makes the two maps equal, which proves that every other default
    // read from a bare map matches forNew().
    EXPECT_EQ(jsonDump(read.copyWith({ .compressionEnabled = true }).toJson()), jsonDump(s.toJson()));
}

TEST_F(ConversationRecordsTest, SettingsRoundTripWithEveryOptionalField)
{
    // The compression level of 7 must come back as 7, since reading does not clamp it. The group
    // fonts are a JSON text and are carried through unparsed as far as the written form shows.
    const char* full
        = R"({"conversation_id":"c1","title":"T","system_prompt":"你是助手","temperature":0.7,)"
          R"("thinking_effort":2,"compression_enabled":0,"compression_threshold":0.9,"context_limit":64000,)"
          R"("keep_recent_count":8,"compression_level":7,"keep_recent_ratio":0.2,"keep_oldest_ratio":0.05,)"
          R"("suppress_compression_prompt":1,"model":"deepseek-chat","skip_files":1,"skip_images":1,)"
          R"("max_output_tokens":4096,"auto_memory":0,"memory_sync":1,"memory_code":"ABC","ai_font":"custom_1",)"
          R"("user_font":"Noto","group_ai_fonts":"{\"m\":\"f\"}","group_rounds":3,"updated_at":1770000000000})";
    const ConversationSettings s = ConversationSettings::fromJson(parse(full));
    EXPECT_EQ(jsonDump(s.toJson()), QByteArray(full));
    EXPECT_EQ(jsonDump(ConversationSettings::fromRow(s.toRow()).toJson()), QByteArray(full));

    // Database NULLs in optional columns read as absent.
    SqlRow row = ConversationSettings::forNew("c2").toRow();
    for (const char* column : { "title", "system_prompt", "context_limit", "model", "max_output_tokens",
             "memory_code", "ai_font", "user_font", "group_ai_fonts", "updated_at" })
        row.insert(column, QVariant());
    // An unset optional setting and a NULL column must write the same JSON, with no null keys.
    EXPECT_EQ(jsonDump(ConversationSettings::fromRow(row).toJson()),
        jsonDump(ConversationSettings::forNew("c2").toJson()));
}

TEST_F(ConversationRecordsTest, SettingsReadKindsStrictlyAndWidenNumbers)
{
    struct Case {
        const char* key;
        const char* value;
        const char* error; // nullptr: reads
        std::function<void(const ConversationSettings&)> check;
    };
    // A missing or null auto_memory takes its default, true, but a stored 2 reads as false because
    // only 1 counts as true. Whole-number settings cut fractions, 1.9 to 1 and 32000.5 to 32000,
    // and a number too large for the field is an error, not a wrapped value. A whole 1 is accepted
    // for the decimal temperature.
    const Case cases[] = {
        { "auto_memory", "0", nullptr, [](const ConversationSettings& s) { EXPECT_FALSE(s.autoMemory()); } },
        { "auto_memory", nullptr, nullptr,
            [](const ConversationSettings& s) { EXPECT_TRUE(s.autoMemory()); } },
        { "auto_memory", "null", nullptr,
            [](const ConversationSettings& s) { EXPECT_TRUE(s.autoMemory()); } },
        { "auto_memory", "2", nullptr, [](const ConversationSettings& s) { EXPECT_FALSE(s.autoMemory()); } },
        { "temperature", "1", nullptr,
            [](const ConversationSettings& s) { EXPECT_EQ(s.temperature(), 1.0); } },
        { "thinking_effort", "1.9", nullptr,
            [](const ConversationSettings& s) { EXPECT_EQ(s.thinkingEffort(), 1); } },
        { "context_limit", "32000.5", nullptr,
            [](const ConversationSettings& s) {
                EXPECT_EQ(s.contextLimit(), std::optional<qint64>(32000));
            } },
        { "title", "null", nullptr,
            [](const ConversationSettings& s) { EXPECT_FALSE(s.title().has_value()); } },
        { "temperature", "\"1\"", "\"temperature\" must be a number", {} },
        { "memory_sync", "true", "\"memory_sync\" must be a number", {} },
        { "model", "5", "\"model\" must be text", {} },
        { "updated_at", "\"x\"", "\"updated_at\" must be a number", {} },
        { "group_rounds", "1e40", "\"group_rounds\" is out of range", {} },
        { "conversation_id", nullptr, "\"conversation_id\" is missing", {} },
    };
    for (const Case& c : cases) {
        // The base map holds just the id, so a check sees either the altered key or a default.
        const Json map = withKey(parse(R"({"conversation_id":"c1"})"), c.key, c.value);
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "<missing>"));
        if (c.error) {
            const std::string error = errorOf([&] { ConversationSettings::fromJson(map); });
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            // Rows that expect an error leave check empty, and calling an empty std::function
            // throws, so it may run only in this branch.
            c.check(ConversationSettings::fromJson(map));
        }
    }
}

TEST_F(ConversationRecordsTest, SettingsCopyWithClearFlagsWin)
{
    const ConversationSettings s = ConversationSettings::forNew("c1").copyWith({ .title = "T",
        .systemPrompt = "p",
        .contextLimit = 1000,
        .model = "m",
        .memoryCode = "X",
        .updatedAt = utc(5) });
    EXPECT_EQ(s.model(), std::optional<QString>("m"));

    // The clear flag beats a value given in the same call: the model ends up unset, not "other". A
    // flag passed as false changes nothing, so the context limit stays 1000.
    const ConversationSettings cleared
        = s.copyWith({ .model = "other", .clearContextLimit = false, .clearModel = true });
    EXPECT_FALSE(cleared.model().has_value());
    EXPECT_EQ(cleared.contextLimit(), std::optional<qint64>(1000));

    const ConversationSettings kept = s.copyWith({ .temperature = 0.3 });
    EXPECT_EQ(kept.title(), std::optional<QString>("T"));
    EXPECT_EQ(kept.updatedAt(), std::optional<QDateTime>(utc(5)));
    EXPECT_EQ(kept.temperature(), 0.3);

    // An unset field means "keep", so these flags are what empties an optional setting. The title
    // is not named here and has to survive.
    const ConversationSettings all
        = s.copyWith({ .clearSystemPrompt = true, .clearContextLimit = true, .clearMemoryCode = true });
    EXPECT_FALSE(all.systemPrompt().has_value());
    EXPECT_FALSE(all.contextLimit().has_value());
    EXPECT_FALSE(all.memoryCode().has_value());
    EXPECT_EQ(all.title(), std::optional<QString>("T"));
}

TEST_F(ConversationRecordsTest, ReasoningEffortClampsTheThinkingEffort)
{
    // Values below 0 act as 0 and values above 2 act as 2, so an out-of-range number still yields
    // one of the three names: -1 gives "low" and 5 gives "max".
    const std::pair<qint64, const char*> cases[]
        = { { -1, "low" }, { 0, "low" }, { 1, "high" }, { 2, "max" }, { 5, "max" } };
    for (const auto& [effort, expected] : cases)
        EXPECT_EQ(ConversationSettings::forNew("c").copyWith({ .thinkingEffort = effort }).reasoningEffort(),
            expected)
            << effort;
}

TEST_F(ConversationRecordsTest, SummaryEditsTickAndKeepTheGenerationTime)
{
    const SessionSummary created = SessionSummary::create("c1", "dev-A", 12, "摘要");
    // Moves on by a minute before the edits, so a generation time renewed by edit() would no
    // longer equal the starting instant.
    clock_->advanceMs(60000);
    const SessionSummary edited = created.edit("dev-A", "一").edit("dev-A", "二");
    // Creation counts as the device's first tick and each of the two edits adds one, giving 3.
    EXPECT_EQ(edited.versionVector().serialize(), R"({"dev-A":3})");
    EXPECT_EQ(edited.generatedAt(), utc(1770000000000));
    EXPECT_TRUE(edited.userEdited());
    EXPECT_EQ(edited.summaryText(), "二");
    EXPECT_EQ(edited.id(), created.id());
    EXPECT_EQ(edited.sourceMessageCount(), 12);
    // edit() returns a new summary; the one it was called on keeps its state.
    EXPECT_FALSE(created.userEdited());

    // The id is generated at creation and cannot be written out in advance, so it is spliced into
    // the expected text.
    const QByteArray expected = QByteArray(R"({"id":")") + edited.id().toUtf8()
        + R"(","conversation_id":"c1","summary_text":"二","generated_at":1770000000000,"user_edited":1,)"
          R"("source_message_count":12,"version_vector":"{\"dev-A\":3}"})";
    EXPECT_EQ(jsonDump(edited.toJson()), expected);
    EXPECT_EQ(jsonDump(SessionSummary::fromJson(edited.toJson()).toJson()), expected);
    EXPECT_EQ(jsonDump(SessionSummary::fromRow(edited.toRow()).toJson()), expected);
}

TEST_F(ConversationRecordsTest, SummaryReadsStrictly)
{
    const Json base = SessionSummary::create("c1", "A", 3, "s").toJson();
    struct Case {
        const char* key;
        const char* value;
        const char* error;
    };
    // A null generated_at is reported as missing, the same as an absent key would be. The version
    // vector may be a text or a plain map, but text that does not parse is refused. Only
    // user_edited may be left out.
    const Case cases[] = {
        { "source_message_count", nullptr, "\"source_message_count\" is missing" },
        { "version_vector", nullptr, "\"version_vector\" is missing" },
        { "version_vector", "\"{bad\"", "\"version_vector\" is not a version vector" },
        { "summary_text", "1", "\"summary_text\" must be text" },
        { "generated_at", "null", "\"generated_at\" is missing" },
        { "user_edited", nullptr, nullptr },
        { "user_edited", "1.0", nullptr },
        { "version_vector", R"({"A":1})", nullptr },
    };
    for (const Case& c : cases) {
        const Json map = withKey(base, c.key, c.value);
        const std::string error = errorOf([&] { SessionSummary::fromJson(map); });
        if (c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << c.key << ": " << error;
        else
            EXPECT_EQ(error, "") << c.key;
    }
    // The flag is compared as a number, so 1.0 counts as 1 and reads as true.
    EXPECT_TRUE(SessionSummary::fromJson(withKey(base, "user_edited", "1.0")).userEdited());
}
