/*
 * Pins the JSON text of the sync messages and what reading that text gives back. Writing tests
 * build a typed message, call toJson and compare the dumped text to the letter. Reading tests hand
 * text or a built Json to SyncWireMessage::parse, then look at the fields through is and as, or at
 * the exception. Bad input shows in two ways: a SyncWireError, whose kind tells an unknown type
 * name from a value of the wrong JSON kind, and a RecordFormatError for a bad record inside a
 * list. The tests share helpers but no state, so they can run in any order.
 */
#include "sync/transport/sync_wire_error.h"
#include "sync/transport/sync_wire_message.h"

#include "base/outside_text.h"
#include "data/models/compression_level.h"
#include "data/models/record_format_error.h"
#include "support/chat_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Goes through jsonParse, as the round trip does, so a literal is read as received text and its
// numbers and nulls reach parse as the reader makes them.
Json parseText(const char* text)
{
    return jsonParse(QByteArray(text));
}

// Catches SyncWireError alone. An exception of another type leaves the helper and fails the
// calling test, so a record error can't pass for a wire error.
SyncWireError::Kind failureKind(const Json& map)
{
    try {
        SyncWireMessage::parse(map);
    } catch (const SyncWireError& e) {
        return e.kind();
    }
    // ADD_FAILURE, not FAIL: FAIL returns without a value, which a function returning a Kind can't
    // do. The Format returned after it also differs from the Type the callers expect, so their own
    // check fails as well and prints the text.
    ADD_FAILURE() << "parse accepted " << map.dump();
    return SyncWireError::Kind::Format;
}

// Fifteen samples of fourteen types, since bye comes bare and with an error. "merged" and "asking"
// are not among them; the last test reads those back. The samples mix true and false for "last"
// and mostly avoid the defaults, so a field lost on the way shows up as a difference.
std::vector<SyncWireMessage> oneOfEachKind()
{
    const ChatMessage message = storedMessage("m-1", "c-1", MessageRole::user, "你好");
    return {
        PolicyOfferMessage { "localWins", "书房电脑" },
        PolicyMessage { "remoteWins", "笔记本" },
        KillerFileMessage { R"([{"kind":"conversation","id":"c-9"}])" },
        SnapshotExchangeMessage { "书房电脑", "AAEC", false },
        OverwriteSnapshotMessage { "笔记本", "", true },
        SettingsMessage { { ConversationSettings::forNew("c-1") } },
        ConversationsMessage { { Conversation::create("c-1", "标题") } },
        BackupsMessage { "书房电脑", "sync-1.db", "U1FMaXRl", false },
        SummariesMessage { { SessionSummary::create("c-1", "dev-a", 4, "摘要") }, false },
        MemoriesMessage { { ImportantMemory::create("c-1", "dev-a", "喜欢猫", { "宠物" }, 0.8) }, true },
        ViewsMessage {
            { CompactionView::create("c-1", "dev-a", {}, { "m-1" }, CompressionLevel::light, "视图") },
            false },
        DeltaMessage { { message }, true },
        VectorSummaryMessage { { VectorSummaryEntry { "m-1", { { "dev-a", 3 }, { "dev-b", 1 } } } }, false },
        ByeMessage {},
        ByeMessage { "恢复前自动安全备份失败" },
    };
}

TEST(SyncWireMessageTest, EveryKindRoundTripsWithTypeFirst)
{
    QSet<QString> types;
    for (const SyncWireMessage& message : oneOfEachKind()) {
        const Json json = message.toJson();
        SCOPED_TRACE(json.dump());
        // Has to stop the test here: on an empty object begin() is the end, and key() may not be
        // called on it.
        ASSERT_FALSE(json.empty());
        // Holds only while Json keeps keys in the order they were inserted. With sorted keys
        // "data" or "conversations" would come before "type".
        EXPECT_EQ(json.begin().key(), "type");
        EXPECT_EQ(json["type"].get<QString>(), message.type());
        // Through text, as the channel carries it.
        const SyncWireMessage back = SyncWireMessage::parse(jsonParse(jsonDump(json)));
        EXPECT_EQ(back.type(), message.type());
        // Comparing the dumped text covers the order of the keys and the nested records as well as
        // the plain fields. A field that toJson leaves out would not be noticed here.
        EXPECT_EQ(jsonDump(back.toJson()), jsonDump(json));
        types.insert(message.type());
    }
    // The set folds the two bye samples into one: 15 messages, 14 types. A sample of a new type
    // added to oneOfEachKind raises this number.
    EXPECT_EQ(types.size(), 14);
}

TEST(SyncWireMessageTest, FieldsAreWrittenInOrderWithDefaults)
{
    EXPECT_EQ(jsonDump(PolicyOfferMessage {}.toJson()),
        QByteArray(R"({"type":"policy_offer","policy":"merge","fromDevice":"对端设备"})"));
    EXPECT_EQ(jsonDump(SnapshotExchangeMessage {}.toJson()),
        QByteArray(R"({"type":"snapshot_exchange","fromDevice":"对端设备","data":"","last":true})"));
    EXPECT_EQ(jsonDump(BackupsMessage {}.toJson()),
        QByteArray(
            R"({"type":"backups","fromDevice":"对端设备","fileName":"backup.db","data":"","last":true})"));
    // "data" is a string that itself holds JSON, hence the quotes around []. A real array in its
    // place is refused as a type error.
    EXPECT_EQ(jsonDump(KillerFileMessage {}.toJson()), QByteArray(R"({"type":"killer","data":"[]"})"));
    EXPECT_EQ(
        jsonDump(DeltaMessage {}.toJson()), QByteArray(R"({"type":"delta","messages":[],"last":true})"));
    // The vector is a list of pairs in memory but an object on the wire, with the device id as the
    // key: { "a", 2 } becomes {"a":2}.
    EXPECT_EQ(jsonDump(VectorSummaryMessage { { VectorSummaryEntry { "m", { { "a", 2 } } } } }.toJson()),
        QByteArray(R"({"type":"summary","entries":[{"messageId":"m","vector":{"a":2}}],"last":true})"));
}

TEST(SyncWireMessageTest, ByeWithExtraKeysIsTheTypeAlone)
{
    // Keys a kind doesn't know are passed over without an error, and nothing of them is kept:
    // "reason" is not taken for "error", and writing the message again gives the bare form.
    const SyncWireMessage bye = SyncWireMessage::parse(parseText(R"({"type":"bye","reason":"x","n":3})"));
    ASSERT_TRUE(bye.is<ByeMessage>());
    EXPECT_EQ(jsonDump(bye.toJson()), QByteArray(R"({"type":"bye"})"));
}

// The receiver of an overwrite answers with "bye": bare (or with a null error) the data is in
// place, with an error it failed; the bare form is what earlier builds send and read.
TEST(SyncWireMessageTest, AByeCarriesTheOverwritesOutcome)
{
    struct Case {
        const char* text;
        // No error and an empty error are different answers. A missing or null key gives nullopt,
        // while "" gives an optional that holds an empty string, and the two compare unequal.
        // Folding "" into nullopt would turn a reported failure into a success.
        std::optional<QString> error;
    };
    const Case cases[] = {
        { R"({"type":"bye"})", std::nullopt },
        { R"({"type":"bye","error":null})", std::nullopt },
        { R"({"type":"bye","error":"磁盘已满"})", QStringLiteral("磁盘已满") },
        { R"({"type":"bye","error":""})", QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SyncWireMessage bye = SyncWireMessage::parse(parseText(c.text));
        ASSERT_TRUE(bye.is<ByeMessage>());
        EXPECT_EQ(bye.as<ByeMessage>()->error, c.error);
    }
    // The other direction: a bye that has an error writes it after the type, while the bare one
    // leaves the key out and does not write null.
    EXPECT_EQ(jsonDump(ByeMessage { QStringLiteral("磁盘已满") }.toJson()),
        QByteArray(R"({"type":"bye","error":"磁盘已满"})"));
}

TEST(SyncWireMessageTest, MissingOrNullFieldsTakeTheirDefaults)
{
    const auto policy = SyncWireMessage::parse(parseText(R"({"type":"policy"})"));
    ASSERT_TRUE(policy.is<PolicyMessage>());
    EXPECT_EQ(policy.as<PolicyMessage>()->policy, "merge");
    EXPECT_EQ(policy.as<PolicyMessage>()->fromDevice, "对端设备");

    // An absent key and an explicit null must give the same default, here the text of an empty
    // list.
    for (const char* text : { R"({"type":"killer"})", R"({"type":"killer","data":null})" })
        EXPECT_EQ(SyncWireMessage::parse(parseText(text)).as<KillerFileMessage>()->data, "[]") << text;

    const auto exchange = SyncWireMessage::parse(parseText(R"({"type":"snapshot_exchange"})"));
    ASSERT_TRUE(exchange.is<SnapshotExchangeMessage>());
    EXPECT_EQ(exchange.as<SnapshotExchangeMessage>()->fromDevice, "对端设备");
    EXPECT_EQ(exchange.as<SnapshotExchangeMessage>()->data, "");
    EXPECT_TRUE(exchange.as<SnapshotExchangeMessage>()->last);

    // An explicit false has to survive. Without this check, a parse that ignored the key and
    // answered true would pass the two checks below.
    EXPECT_FALSE(SyncWireMessage::parse(parseText(R"({"type":"overwrite","last":false})"))
                     .as<OverwriteSnapshotMessage>()
                     ->last);
    EXPECT_TRUE(
        SyncWireMessage::parse(parseText(R"({"type":"overwrite"})")).as<OverwriteSnapshotMessage>()->last);
    EXPECT_TRUE(SyncWireMessage::parse(parseText(R"({"type":"overwrite","last":null})"))
                    .as<OverwriteSnapshotMessage>()
                    ->last);

    // Lists have no default. An empty array is a valid message with nothing in it, but a missing
    // or null "settings" is a type error, as WrongKindsAreTypeErrors shows.
    EXPECT_TRUE(SyncWireMessage::parse(parseText(R"({"type":"settings","settings":[]})"))
                    .as<SettingsMessage>()
                    ->settings.isEmpty());
}

TEST(SyncWireMessageTest, AnUnknownPolicyNameIsPassedOnUnchanged)
{
    // parse doesn't compare the policy with the names it knows, so whoever uses the field must be
    // ready for a name it has never heard of.
    const auto offer = SyncWireMessage::parse(parseText(R"({"type":"policy_offer","policy":"whatever"})"));
    EXPECT_EQ(offer.as<PolicyOfferMessage>()->policy, "whatever");
}

// Any JSON number is taken as a counter and its fraction dropped: 3.9 gives 3, where rounding
// would give 4. A number in quotes is not converted but refused.
TEST(SyncWireMessageTest, SummaryCountersAreTruncated)
{
    const auto summary = SyncWireMessage::parse(
        parseText(R"({"type":"summary","entries":[{"messageId":"m-1","vector":{"dev-a":3.9,"dev-b":2}}]})"));
    ASSERT_TRUE(summary.is<VectorSummaryMessage>());
    const auto& entries = summary.as<VectorSummaryMessage>()->entries;
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].messageId, "m-1");
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces. The comparison is of lists, so the pairs must also keep the order of the text, dev-a
    // before dev-b.
    EXPECT_EQ(entries[0].vector, (QList<QPair<QString, qint64>> { { "dev-a", 3 }, { "dev-b", 2 } }));
}

TEST(SyncWireMessageTest, UnknownTypeIsAFormatErrorNamingIt)
{
    // Written as try and catch because both the kind and the wording are checked, which
    // EXPECT_THROW can't do.
    try {
        SyncWireMessage::parse(parseText(R"({"type":"hello"})"));
        FAIL() << "a pairing message was read as a sync message";
    } catch (const SyncWireError& e) {
        // Format is for a type that is a string but names no sync message. A type that is missing,
        // null or a number is Kind::Type instead.
        EXPECT_EQ(e.kind(), SyncWireError::Kind::Format);
        EXPECT_STREQ(e.what(), "Unknown sync wire type: hello");
    }
}

TEST(SyncWireMessageTest, WrongKindsAreTypeErrors)
{
    // The first three have no usable type. The next group has a scalar field of the wrong kind;
    // the defaults cover only missing and null, so such a value is refused and not replaced. The
    // rest concern lists: missing, null, an object in place of an array, or an element whose own
    // fields are of the wrong kind.
    const char* cases[] = {
        R"({})",
        R"({"type":7})",
        R"({"type":null})",
        R"({"type":"policy","policy":1})",
        R"({"type":"policy_offer","fromDevice":true})",
        R"({"type":"killer","data":[]})",
        R"({"type":"snapshot_exchange","last":"false"})",
        R"({"type":"overwrite","data":{"a":1}})",
        R"({"type":"backups","fileName":5})",
        R"({"type":"bye","error":5})",
        R"({"type":"bye","error":["x"]})",
        R"({"type":"settings"})",
        R"({"type":"settings","settings":null})",
        R"({"type":"conversations","conversations":{}})",
        R"({"type":"delta","messages":[1]})",
        R"({"type":"summary","entries":[{"messageId":1,"vector":{}}]})",
        R"({"type":"summary","entries":[{"messageId":"m","vector":{"a":"3"}}]})",
        R"({"type":"summary","entries":[{"messageId":"m","vector":[]}]})",
    };
    for (const char* text : cases)
        EXPECT_EQ(failureKind(parseText(text)), SyncWireError::Kind::Type) << text;
    // The message itself must be an object; an array fails before any field is looked at.
    EXPECT_EQ(failureKind(Json::array()), SyncWireError::Kind::Type);
}

TEST(SyncWireMessageTest, ABadRecordFailsTheWholeMessage)
{
    Json good = storedMessage("m-1", "c-1", MessageRole::user, "一").toJson();
    Json bad = good;
    // Only the second record is broken. A parse that skipped bad records would return a message
    // holding "m-1" and throw nothing, and the sender's other record would be lost unseen.
    bad.erase("conversation_id");
    Json map = Json::object();
    map["type"] = "delta";
    map["messages"] = Json::array({ good, bad });
    // The record's own RecordFormatError comes out of parse, so a caller has to handle it as well
    // as the wire error.
    EXPECT_THROW(SyncWireMessage::parse(map), RecordFormatError);
}

} // namespace

// Texts a paired device sends that are shown, logged or made names of are held to their length
// where they are read; the data they come with is not touched.
TEST(SyncWireMessageTest, ShownTextsAreCutToTheirLengthWhereTheyAreRead)
{
    const QString ellipsis = QStringLiteral("…");
    const std::string far(1 << 20, 'x');
    // The limit counts the characters kept and the ellipsis comes on top: 1,048,576 letters become
    // 64 and the mark, 65 in all.
    const QString farCut64 = QString(64, QLatin1Char('x')) + ellipsis;
    struct Case {
        const char* name;
        Json map;
        std::function<QString(const SyncWireMessage&)> field;
        QString expected;
    };
    // One reader for the five kinds that carry a device name. as gives null for a kind the message
    // is not, so each is tried in turn, and what remains is taken to be a backup. A case of a
    // further kind needs its own branch before the last line.
    auto fromDevice = [](const SyncWireMessage& m) {
        if (const auto* offer = m.as<PolicyOfferMessage>())
            return offer->fromDevice;
        if (const auto* policy = m.as<PolicyMessage>())
            return policy->fromDevice;
        if (const auto* exchange = m.as<SnapshotExchangeMessage>())
            return exchange->fromDevice;
        if (const auto* overwrite = m.as<OverwriteSnapshotMessage>())
            return overwrite->fromDevice;
        return m.as<BackupsMessage>()->fromDevice;
    };
    auto policy = [](const SyncWireMessage& m) { return m.as<PolicyOfferMessage>()->policy; };
    auto fileName = [](const SyncWireMessage& m) { return m.as<BackupsMessage>()->fileName; };
    auto data = [](const SyncWireMessage& m) { return m.as<SnapshotExchangeMessage>()->data; };
    // The "-" stands for no error at all, so a bye that lost its error can't be mistaken for one
    // with an empty text.
    auto error
        = [](const SyncWireMessage& m) { return m.as<ByeMessage>()->error.value_or(QStringLiteral("-")); };
    // Each of these characters takes three bytes in UTF-8. The 64 of them are 192 bytes and must
    // still pass uncut, so the limit is in characters and not in bytes.
    const QString name64(64, QChar(u'名'));
    // Names and policies keep 64 characters, file names 128 and errors 200. A text of exactly the
    // limit comes back without an ellipsis, which catches a cut made one character early. The
    // "data" case has the same megabyte and must come back whole, since a shortened payload could
    // not be restored.
    const Case cases[] = {
        { "a device name at its length",
            Json { { "type", "policy_offer" }, { "fromDevice", name64.toStdString() } }, fromDevice, name64 },
        { "a device name of a megabyte in an offer",
            Json { { "type", "policy_offer" }, { "fromDevice", far } }, fromDevice, farCut64 },
        { "in a decision", Json { { "type", "policy" }, { "fromDevice", far } }, fromDevice, farCut64 },
        { "in a snapshot", Json { { "type", "snapshot_exchange" }, { "fromDevice", far } }, fromDevice,
            farCut64 },
        { "in an overwrite", Json { { "type", "overwrite" }, { "fromDevice", far } }, fromDevice, farCut64 },
        { "in a shared backup", Json { { "type", "backups" }, { "fromDevice", far } }, fromDevice, farCut64 },
        { "a policy of a megabyte", Json { { "type", "policy_offer" }, { "policy", far } }, policy,
            farCut64 },
        { "a file name at its length", Json { { "type", "backups" }, { "fileName", std::string(128, 'f') } },
            fileName, QString(128, QLatin1Char('f')) },
        { "a file name of a megabyte", Json { { "type", "backups" }, { "fileName", far } }, fileName,
            QString(128, QLatin1Char('x')) + ellipsis },
        { "the data it comes with", Json { { "type", "snapshot_exchange" }, { "data", far } }, data,
            QString::fromStdString(far) },
        { "an overwrite's error at its length",
            Json { { "type", "bye" }, { "error", std::string(200, 'e') } }, error,
            QString(200, QLatin1Char('e')) },
        { "an overwrite's error of a megabyte", Json { { "type", "bye" }, { "error", far } }, error,
            QString(200, QLatin1Char('x')) + ellipsis },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.field(SyncWireMessage::parse(c.map)), c.expected);
    }
    try {
        SyncWireMessage::parse(Json { { "type", far } });
        FAIL() << "an unknown type was read";
    } catch (const SyncWireError& e) {
        // The error quotes the type the peer sent, so that is cut too and a megabyte can't reach a
        // log through what(). The text is decoded as UTF-8 because the ellipsis is not ASCII.
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Unknown sync wire type: ") + farCut64);
    }
}

// The kinds later builds read, named in the offer: an offer without them is the one earlier
// builds send, and every entry a peer names is held to a name's length and a few entries.
TEST(SyncWireMessageTest, AnOfferNamesTheLaterKindsItsSenderReads)
{
    // A list with entries is written as "knows" after the other fields, in the order given.
    EXPECT_EQ(jsonDump(PolicyOfferMessage { QStringLiteral("merge"), QStringLiteral("甲"),
                  { QStringLiteral("merged"), QStringLiteral("asking") } }
                           .toJson()),
        QByteArray(
            R"({"type":"policy_offer","policy":"merge","fromDevice":"甲","knows":["merged","asking"]})"));
    const QString far(5000, QLatin1Char('k'));
    Json many = Json::array();
    for (int i = 0; i < 100; ++i)
        many.push_back("merged");
    struct Case {
        const char* name;
        Json json;
        QStringList knows;
    };
    // The long entry is cut and kept, not dropped. Of the hundred entries the first kMaxKnown stay
    // and the rest are ignored without an error. They are all the same word, so the result also
    // shows that duplicates are not merged.
    const Case cases[] = {
        { "none named", Json { { "type", "policy_offer" } }, {} },
        { "null", Json { { "type", "policy_offer" }, { "knows", nullptr } }, {} },
        { "two", Json { { "type", "policy_offer" }, { "knows", { "merged", "asking" } } },
            { QStringLiteral("merged"), QStringLiteral("asking") } },
        { "a kind of a megabyte", Json { { "type", "policy_offer" }, { "knows", { far.toStdString() } } },
            { outside_text::cut(far, outside_text::kNameLength) } },
        { "a hundred entries", Json { { "type", "policy_offer" }, { "knows", many } },
            QStringList(PolicyOfferMessage::kMaxKnown, QStringLiteral("merged")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncWireMessage offer = SyncWireMessage::parse(c.json);
        ASSERT_TRUE(offer.is<PolicyOfferMessage>());
        EXPECT_EQ(offer.as<PolicyOfferMessage>()->knows, c.knows);
    }
    // A "knows" that is not a list, or holds something other than a string, fails the whole offer.
    // It is not read as an empty list.
    for (const char* text :
        { R"({"type":"policy_offer","knows":"merged"})", R"({"type":"policy_offer","knows":[1]})" }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(SyncWireMessage::parse(parseText(text)), SyncWireError);
    }
}

// "merged" answers a merge's snapshot as "bye" answers an overwrite; "asking" tells the other
// device that the decider's user is being asked, how long at most, and what is taken after.
TEST(SyncWireMessageTest, TheMergeAnswerAndTheQuestionNoticeReadBackAsSent)
{
    struct Case {
        const char* text;
        SyncWireMessage expected;
    };
    // The seconds are held between 0 and 3600: -5 gives 0, 180 stays, 1e300 gives 3600. The last
    // is far beyond any integer type, so the bound has to be applied before the number is
    // converted. Missing fields take "policy", the default device name and "merge".
    const Case cases[] = {
        { R"({"type":"merged"})", MergedMessage {} },
        { R"({"type":"merged","error":null})", MergedMessage {} },
        { R"({"type":"merged","error":"磁盘已满"})", MergedMessage { QStringLiteral("磁盘已满") } },
        { R"({"type":"asking"})", AskingMessage {} },
        { R"({"type":"asking","question":"policy","fromDevice":"乙的电脑","seconds":180,"fallback":"merge"})",
            AskingMessage {
                QStringLiteral("policy"), QStringLiteral("乙的电脑"), 180, QStringLiteral("merge") } },
        { R"({"type":"asking","seconds":-5})",
            AskingMessage {
                QStringLiteral("policy"), QStringLiteral("对端设备"), 0, QStringLiteral("merge") } },
        { R"({"type":"asking","seconds":1e300})",
            AskingMessage {
                QStringLiteral("policy"), QStringLiteral("对端设备"), 3600, QStringLiteral("merge") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SyncWireMessage read = SyncWireMessage::parse(parseText(c.text));
        EXPECT_EQ(read.type(), c.expected.type());
        // Both sides go through the same toJson, so this shows that the fields agree but not how
        // they are spelled.
        EXPECT_EQ(jsonDump(read.toJson()), jsonDump(c.expected.toJson()));
    }
    // Compared with literal text, which settles the spelling for the bare answer: no "error" key
    // when there is none.
    EXPECT_EQ(jsonDump(MergedMessage {}.toJson()), QByteArray(R"({"type":"merged"})"));
    EXPECT_THROW(SyncWireMessage::parse(parseText(R"({"type":"asking","seconds":"3"})")), SyncWireError);
}
