/*
 * Checks how a chat message is created, read from and written to a JSON map and a database row,
 * changed by touch and copied by copyWith, and then how attachments are recognised as images and
 * roles are named. Most message tests parse one of two literal maps, change or convert the result,
 * and compare it with known text, so key order and number form count as much as content. Failed
 * reads are caught as text and matched on a part of the message. The fixture installs a manual
 * clock before each message test, which turns time stamps into exact numbers.
 */
#include "base/clock.h"
#include "data/models/chat_message.h"
#include "record_test_support.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace recordtest;

namespace {
// Attachments and the version vector are JSON text inside a string, not nested values, hence the
// escaped quotes. The keys stand in the order toJson writes them, because the round trip compares
// bytes. The second attachment has no name, media type or local path, so those must stay out on
// writing too.
const char* const kFullMap
    = R"({"id":"m1","conversation_id":"c1","role":"assistant","content":"你好\n","attachments":"[{\"type\":\"image\",\"location\":\"file-1\",\"file_name\":\"a.png\",\"mime_type\":\"image/png\",\"local_path\":\"/tmp/a.png\"},{\"type\":\"file\",\"location\":\"file-2\"}]","created_at":1700000000123,"updated_at":1700000000456,"device_id":"dev-A","deleted":1,"pinned":0,"version_vector":"{\"dev-A\":2,\"dev-B\":1}","speaker_name":"小助手","speaker_id":"conv-x"})";

// The base for the single-key cases below. It has no speaker keys, while an empty attachment list
// is still written, as the text "[]". Its stamps are 5, the value the updated_at fallback is
// checked against.
const char* const kPlainMap
    = R"({"id":"m2","conversation_id":"c1","role":"user","content":"hi","attachments":"[]","created_at":5,"updated_at":5,"device_id":"A","deleted":0,"pinned":0,"version_vector":"{\"A\":1}"})";

// A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8, 9,
// a or b.
const QRegularExpression kUuid(
    QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

class ChatMessageTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so time moved by one of them does not reach the next.
    void SetUp() override
    {
        clock_ = std::make_shared<ManualClock>(1770000000000);
        Clock::setInstance(clock_);
    }
    // The same object the Clock holds, kept under its own type so that a test can move the time
    // after it is installed.
    std::shared_ptr<ManualClock> clock_;
};
} // namespace

TEST_F(ChatMessageTest, CreateStampsOneInstantAndTicksTheCreatingDevice)
{
    const ChatMessage a = ChatMessage::create("hello", "c1", "dev-A", MessageRole::user);
    // Same arguments and same instant as the first message: only the generated id can tell the two
    // apart.
    const ChatMessage b = ChatMessage::create("hello", "c1", "dev-A", MessageRole::user);
    EXPECT_TRUE(kUuid.match(a.id()).hasMatch()) << a.id().toStdString();
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.createdAt(), utc(1770000000000));
    EXPECT_EQ(a.updatedAt(), a.createdAt());
    // A new message starts from an empty vector and counts its own creation, so the device stands
    // at 1, not 0.
    EXPECT_EQ(a.versionVector().serialize(), R"({"dev-A":1})");
    EXPECT_FALSE(a.deleted());
    EXPECT_FALSE(a.pinned());
    EXPECT_FALSE(a.speakerName().has_value());

    // A local creation time names the same instant in UTC.
    const QDateTime local(QDate(2026, 2, 3), QTime(9, 5, 7, 250), QTimeZone("Asia/Shanghai"));
    // 09:05:07.250 in Shanghai is 01:05:07.250 UTC on the same day.
    const ChatMessage given = ChatMessage::create("x", "c1", "dev-A", MessageRole::assistant,
        { .attachments = { MessageAttachment("file", "f-1") },
            .createdAt = local,
            .id = "m-9",
            .speakerId = "s1",
            .speakerName = "甲" });
    EXPECT_EQ(given.id(), "m-9");
    // Checked apart from the instant, since QDateTime's equality compares moments and would accept
    // a local time as well.
    EXPECT_EQ(given.createdAt().timeSpec(), Qt::UTC);
    EXPECT_EQ(given.createdAt().toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
    EXPECT_EQ(ChatMessage::fromJson(given.toJson()).createdAt(), local);
    EXPECT_EQ(given.speakerName(), std::optional<QString>("甲"));
    EXPECT_EQ(given.attachments().size(), 1);
}

TEST_F(ChatMessageTest, MapFormKeepsKeyOrderAndLeavesAbsentSpeakersOut)
{
    // Compared as bytes: a moved key, a null written for an absent one or a number in another form
    // fails here.
    EXPECT_EQ(jsonDump(ChatMessage::fromJson(parse(kFullMap)).toJson()), QByteArray(kFullMap));
    EXPECT_EQ(jsonDump(ChatMessage::fromJson(parse(kPlainMap)).toJson()), QByteArray(kPlainMap));

    const ChatMessage plain = ChatMessage::fromJson(parse(kPlainMap));
    EXPECT_FALSE(plain.toJson().contains("speaker_name"));
    EXPECT_FALSE(plain.toJson().contains("speaker_id"));
    EXPECT_FALSE(plain.speakerId().has_value());
    EXPECT_EQ(plain.toString(), R"(ChatMessage(m2, user, vv=VectorClock({"A":1})))");
}

TEST_F(ChatMessageTest, RowsRoundTripAndReadDatabaseNulls)
{
    for (const char* text : { kFullMap, kPlainMap }) {
        const ChatMessage message = ChatMessage::fromJson(parse(text));
        const SqlRow row = message.toRow();
        // Milliseconds since 1970, such as 1700000000123, do not fit in 32 bits, so the row must
        // carry a 64-bit integer.
        EXPECT_EQ(row.value("created_at").typeId(), QMetaType::LongLong);
        EXPECT_EQ(row.value("content").typeId(), QMetaType::QString);
        EXPECT_EQ(jsonDump(ChatMessage::fromRow(row).toJson()), QByteArray(text));
    }

    // What the database hands back for a message without a speaker.
    SqlRow row = ChatMessage::fromJson(parse(kPlainMap)).toRow();
    // Two forms of null: an invalid variant here, and a valid variant holding a null string on the
    // next line. The second would turn into empty text if only validity were checked, and the
    // message would then have a speaker with an empty name.
    row.insert("speaker_name", QVariant());
    row.insert("speaker_id", QVariant(QMetaType::fromType<QString>()));
    const ChatMessage read = ChatMessage::fromRow(row);
    EXPECT_FALSE(read.speakerName().has_value());
    EXPECT_FALSE(read.speakerId().has_value());

    // A blob where text belongs is the wrong kind, not text guessed from bytes.
    row.insert("content", QByteArray("hi"));
    // QVariant converts a byte array to a string without complaint, so the reader has to look at
    // the stored type before it converts.
    EXPECT_NE(errorOf([&] { ChatMessage::fromRow(row); }).find("\"content\" must be text, got binary data"),
        std::string::npos);
}

TEST_F(ChatMessageTest, ReadsEachKeyStrictly)
{
    struct Case {
        const char* key;
        const char* value; // JSON text; nullptr removes the key
        const char* error; // nullptr: the read succeeds
        // Called only where error is nullptr, so such a case must supply one: calling an empty
        // std::function throws. Cases that expect an error leave it empty.
        std::function<void(const ChatMessage&)> check;
    };
    // Numbers lose their fraction before use: 1234.99 reads as 1234, and 0.999 as 0, which is not
    // deleted. A flag is set by 1 alone, so 2 reads as false. Attachments and the version vector
    // are accepted both as JSON text and as plain JSON; missing or null attachments give an empty
    // list, but empty text is an error.
    const Case cases[] = {
        { "updated_at", nullptr, nullptr,
            [](const ChatMessage& m) { EXPECT_EQ(m.updatedAt(), m.createdAt()); } },
        { "updated_at", "null", nullptr, [](const ChatMessage& m) { EXPECT_EQ(m.updatedAt(), utc(5)); } },
        { "updated_at", "\"5\"", "\"updated_at\" must be a number", {} },
        { "created_at", "1234.99", nullptr,
            [](const ChatMessage& m) { EXPECT_EQ(m.createdAt(), utc(1234)); } },
        { "created_at", nullptr, "\"created_at\" is missing", {} },
        { "created_at", "1e300", "\"created_at\" is out of range", {} },
        { "deleted", "2", nullptr, [](const ChatMessage& m) { EXPECT_FALSE(m.deleted()); } },
        { "deleted", "1.0", nullptr, [](const ChatMessage& m) { EXPECT_TRUE(m.deleted()); } },
        { "deleted", "1", nullptr, [](const ChatMessage& m) { EXPECT_TRUE(m.deleted()); } },
        { "deleted", "0.999", nullptr, [](const ChatMessage& m) { EXPECT_FALSE(m.deleted()); } },
        { "deleted", "true", "\"deleted\" must be a number, got a boolean", {} },
        { "pinned", nullptr, nullptr, [](const ChatMessage& m) { EXPECT_FALSE(m.pinned()); } },
        { "pinned", "\"1\"", "\"pinned\" must be a number, got text", {} },
        { "attachments", nullptr, nullptr,
            [](const ChatMessage& m) { EXPECT_TRUE(m.attachments().isEmpty()); } },
        { "attachments", "null", nullptr,
            [](const ChatMessage& m) { EXPECT_TRUE(m.attachments().isEmpty()); } },
        { "attachments", "\"[]\"", nullptr,
            [](const ChatMessage& m) { EXPECT_TRUE(m.attachments().isEmpty()); } },
        { "attachments", R"([{"type":"file","location":"x","file_name":null}])", nullptr,
            [](const ChatMessage& m) {
                // ASSERT leaves the lambda on a wrong size, so the index below is not reached with
                // an empty list.
                ASSERT_EQ(m.attachments().size(), 1);
                EXPECT_FALSE(m.attachments()[0].fileName().has_value());
            } },
        { "attachments", "\"\"", "\"attachments\" is not valid JSON text", {} },
        { "attachments", "\"{}\"", "\"attachments\" must be a list of attachments, got a map", {} },
        { "attachments", "\"[1]\"", "\"attachments\" holds a number where an attachment map belongs", {} },
        { "attachments", "5", "\"attachments\" must be a list of attachments, got a number", {} },
        { "attachments", R"("[{\"type\":\"file\"}]")", "MessageAttachment: \"location\" is missing", {} },
        { "attachments", R"("[{\"type\":\"file\",\"location\":\"x\",\"mime_type\":3}]")",
            "MessageAttachment: \"mime_type\" must be text", {} },
        { "role", "\"User\"", "Unknown message role: User", {} },
        { "role", "\"tool\"", "Unknown message role: tool", {} },
        { "role", "\"system\"", nullptr,
            [](const ChatMessage& m) { EXPECT_EQ(m.role(), MessageRole::system); } },
        { "role", nullptr, "\"role\" is missing", {} },
        { "role", "1", "\"role\" must be text, got a number", {} },
        { "version_vector", nullptr, "\"version_vector\" is missing", {} },
        { "version_vector", R"({"B":3})", nullptr,
            [](const ChatMessage& m) { EXPECT_EQ(m.versionVector().serialize(), R"({"B":3})"); } },
        { "version_vector", "\"[]\"", "\"version_vector\" is not a version vector", {} },
        { "version_vector", "7", "\"version_vector\" must be version vector text or a map", {} },
        { "id", "null", "\"id\" is missing", {} },
        { "conversation_id", "1", "\"conversation_id\" must be text", {} },
        { "content", "\"\"", nullptr, [](const ChatMessage& m) { EXPECT_EQ(m.content(), ""); } },
        { "device_id", "[]", "\"device_id\" must be text, got a list", {} },
        { "speaker_name", "null", nullptr,
            [](const ChatMessage& m) { EXPECT_FALSE(m.speakerName().has_value()); } },
        { "speaker_id", "5", "\"speaker_id\" must be text", {} },
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh plain map and changes one key, so a failure belongs to
        // that key alone.
        const Json map = withKey(parse(kPlainMap), c.key, c.value);
        SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "<missing>"));
        if (c.error) {
            const std::string error = errorOf([&] { ChatMessage::fromJson(map); });
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            c.check(ChatMessage::fromJson(map));
        }
    }
    // Anything but a map is refused as a whole, with the class named instead of a key.
    EXPECT_NE(errorOf([] { ChatMessage::fromJson(parse("[]")); }).find("ChatMessage: expected a map"),
        std::string::npos);
}

TEST_F(ChatMessageTest, TouchRecordsOneLocalChange)
{
    const ChatMessage original = ChatMessage::fromJson(parse(kFullMap));
    // Moved past both stamps in the map, so that an updated time left as it was would show.
    clock_->setMs(1800000000000);
    // Two touches by one device count twice: dev-A goes from 2 to 4 while dev-B stays at 1. The
    // creation time and content are carried through both.
    const ChatMessage twice = original.touch("dev-A").touch("dev-A", true, true);
    EXPECT_EQ(twice.versionVector().serialize(), R"({"dev-A":4,"dev-B":1})");
    EXPECT_EQ(twice.updatedAt(), utc(1800000000000));
    EXPECT_EQ(twice.createdAt(), original.createdAt());
    EXPECT_TRUE(twice.pinned());
    EXPECT_EQ(twice.content(), original.content());

    // Starts from the original again, which the touches above left at dev-A 2. A device new to the
    // vector enters at 1, and the message takes its id. The explicit false clears the deleted mark
    // the map had set.
    const ChatMessage other = original.touch("dev-C", false);
    EXPECT_EQ(other.versionVector().serialize(), R"({"dev-A":2,"dev-B":1,"dev-C":1})");
    EXPECT_EQ(other.deviceId(), "dev-C");
    EXPECT_FALSE(other.deleted());
    EXPECT_FALSE(other.pinned());
    EXPECT_EQ(other.attachments().size(), 2);
}

TEST_F(ChatMessageTest, CopyWithReplacesOnlyWhatIsGiven)
{
    const ChatMessage original = ChatMessage::fromJson(parse(kFullMap));
    // Unlike touch, a copy neither stamps the time nor ticks a counter, so by its version vector
    // it is no newer than the original.
    const ChatMessage copy = original.copyWith({ .content = "新", .pinned = true });
    EXPECT_EQ(copy.content(), "新");
    EXPECT_TRUE(copy.pinned());
    EXPECT_EQ(copy.updatedAt(), original.updatedAt()); // nothing stamped
    EXPECT_EQ(copy.versionVector(), original.versionVector());
    EXPECT_EQ(copy.speakerName(), original.speakerName());
    EXPECT_EQ(original.content(), "你好\n");

    // With nothing given, every key is carried over, the deleted mark and both speaker keys
    // included.
    const ChatMessage same = original.copyWith({});
    EXPECT_EQ(jsonDump(same.toJson()), jsonDump(original.toJson()));
}

TEST(MessageAttachment, IsImageByMediaTypeThenByName)
{
    struct Case {
        MessageAttachment attachment;
        bool expected;
    };
    // An image media type decides at once, in any letter case. Another media type does not rule an
    // image out: a.webp sent as text/plain still counts by its name. The declared type "image" and
    // the location carry no weight, as scan.tiff and a.png show. A local path helps when there is
    // no name, but doc.pdf stays a document although its path ends in .png.
    const Case cases[] = {
        { MessageAttachment("file", "x", std::nullopt, "IMAGE/PNG"), true },
        { MessageAttachment("file", "x", "photo.JPG"), true },
        { MessageAttachment("file", "x", std::nullopt, std::nullopt, "/tmp/p.heic"), true },
        { MessageAttachment("image", "x", "scan.tiff"), false },
        { MessageAttachment("image", "a.png"), false },
        { MessageAttachment("file", "x", "doc.pdf", "application/pdf", "/tmp/a.png"), false },
        { MessageAttachment("file", "x", "a.webp", "text/plain"), true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.attachment.isImage(), c.expected) << jsonDump(c.attachment.toJson()).toStdString();
}

TEST(MessageRole, WireNamesAreExactAndCaseSensitive)
{
    for (MessageRole role : { MessageRole::user, MessageRole::assistant, MessageRole::system })
        EXPECT_EQ(MessageRoleX::fromWire(MessageRoleX::wireName(role)), role);
    // The display form has the type's name in front and is not what fromWire reads.
    EXPECT_EQ(toString(MessageRole::assistant), "MessageRole.assistant");
    // No case folding, no trimming and no default role for empty text.
    for (const char* bad : { "User", "ASSISTANT", " user", "" }) {
        try {
            MessageRoleX::fromWire(bad);
            // Reached only when a bad name is accepted; without it such a name would pass
            // unnoticed, since the check below runs only on a throw.
            ADD_FAILURE() << bad;
        } catch (const RecordFormatError& e) {
            // The rejected text is repeated exactly as it came, leading space included.
            EXPECT_EQ(e.message(), QStringLiteral("Unknown message role: ") + bad);
        }
    }
}
