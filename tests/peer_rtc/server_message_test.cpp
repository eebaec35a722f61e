/*
 * Checks how signalling JSON becomes typed values. ServerMessage::fromMap answers a refusal with
 * an empty result, while PeerConnectOption::fromMap throws PeerConnectOptionError, so callers of
 * the two handle bad input differently. Most inputs start as raw text and pass through jsonParse,
 * the rest are built as Json values directly. Limits on id length, error text and nesting depth
 * are tested along with the kinds of the fields.
 */
#include "peer_rtc/peer_connect_option.h"
#include "peer_rtc/server_message.h"

#include <gtest/gtest.h>

using namespace peer_rtc;

TEST(ServerMessage, ReadsEachOfTheTenTypesByItsWireText)
{
    const struct {
        const char* wire;
        ServerMessageType type;
    } cases[] = {
        { "HEARTBEAT", ServerMessageType::Heartbeat },
        { "CANDIDATE", ServerMessageType::Candidate },
        { "OFFER", ServerMessageType::Offer },
        { "ANSWER", ServerMessageType::Answer },
        { "OPEN", ServerMessageType::Open },
        { "ERROR", ServerMessageType::Error },
        { "ID-TAKEN", ServerMessageType::IdTaken },
        { "INVALID-KEY", ServerMessageType::InvalidKey },
        { "LEAVE", ServerMessageType::Leave },
        { "EXPIRE", ServerMessageType::Expire },
    };
    // Each row is checked in both directions, text to type through fromMap and type to text
    // through wireText, so a spelling changed on one side only fails here.
    for (const auto& c : cases) {
        const auto message = ServerMessage::fromMap(Json { { "type", c.wire }, { "src", "peer-b" } });
        ASSERT_TRUE(message) << c.wire;
        EXPECT_EQ(message->type, c.type) << c.wire;
        EXPECT_EQ(wireText(c.type), QString::fromLatin1(c.wire));
        EXPECT_EQ(message->src, QStringLiteral("peer-b"));
        EXPECT_FALSE(message->payload);
    }
}

TEST(ServerMessage, RefusesWhatCannotBeAMessage)
{
    const char* cases[] = {
        R"([{"type":"OPEN"}])", // not an object
        R"({"payload":{}})", // no type
        R"({"type":"open"})", // wire texts are exact
        R"({"type":"ID_TAKEN"})",
        R"({"type":7})", // type of the wrong kind
        R"({"type":null})",
        R"({"type":"OFFER","src":42})", // src of the wrong kind
    };
    // Every text above is well-formed JSON, so a refusal comes from fromMap's own checks and not
    // from the parser.
    for (const char* text : cases)
        EXPECT_FALSE(ServerMessage::fromMap(jsonParse(QByteArray(text)))) << text;
}

TEST(ServerMessage, KeepsThePayloadAndReadsItsConnectionId)
{
    const auto message = ServerMessage::fromMap(jsonParse(
        QByteArray(R"({"type":"CANDIDATE","payload":{"connectionId":"dc_ab12c","x":[1]},"src":"p"})")));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->connectionId(), QStringLiteral("dc_ab12c"));
    EXPECT_EQ((*message->payload)["x"], Json::array({ 1 }));

    // A JSON null counts as no payload: the message is still accepted, and the field reads as
    // unset instead of holding a null value.
    const auto nullPayload
        = ServerMessage::fromMap(jsonParse(QByteArray(R"({"type":"ANSWER","payload":null})")));
    ASSERT_TRUE(nullPayload);
    EXPECT_FALSE(nullPayload->payload);
    // The number 5 is not turned into the text "5"; an id of another kind reads as no id.
    const auto numericId
        = ServerMessage::fromMap(jsonParse(QByteArray(R"({"type":"ANSWER","payload":{"connectionId":5}})")));
    EXPECT_FALSE(numericId->connectionId());
}

TEST(PeerConnectOption, ReadsAnOfferPayloadWithItsNestedPayload)
{
    const Json offer = jsonParse(QByteArray(R"({"sdp":{"sdp":"v=0","type":"offer"},"type":"data",
        "connectionId":"dc_x1y2z","metadata":{"m":1},"browser":"mw","label":"dc_x1y2z","reliable":false,
        "serialization":"json","payload":{"originator":true,"label":"inner"}})"));
    const PeerConnectOption option = PeerConnectOption::fromMap(offer);
    EXPECT_FALSE(option.connectionId); // the Peer takes it from the payload itself
    EXPECT_EQ(option.label, QStringLiteral("dc_x1y2z"));
    EXPECT_EQ(option.metadata, (Json { { "m", 1 } }));
    EXPECT_EQ(option.serialization, SerializationType::JSON);
    EXPECT_EQ(option.reliable, false);
    EXPECT_EQ(option.sdp, (Json { { "sdp", "v=0" }, { "type", "offer" } }));
    // Stops the test here if the nested payload is absent, since the next lines dereference it.
    ASSERT_TRUE(option.payload);
    EXPECT_EQ(option.payload->originator, true);
    // The outer label is "dc_x1y2z" and the nested one "inner", so reading from the wrong level
    // would show.
    EXPECT_EQ(option.payload->label, QStringLiteral("inner"));

    // No key is mandatory: an empty object is accepted and leaves these fields unset.
    const PeerConnectOption empty = PeerConnectOption::fromMap(Json::object());
    EXPECT_FALSE(empty.label || empty.metadata || empty.serialization || empty.reliable || empty.sdp
        || empty.payload || empty.originator);
}

TEST(PeerConnectOption, RefusesFieldsOfTheWrongKindAndUnknownSerializations)
{
    const char* cases[] = {
        R"({"serialization":"binary-utf8"})",
        R"({"serialization":"JSON"})",
        R"({"serialization":1})",
        R"({"label":5})",
        R"({"reliable":"yes"})",
        R"({"sdp":"v=0"})",
        R"({"originator":1})",
        R"({"payload":{"reliable":"no"}})",
        R"("not an object")",
    };
    // The nested row shows that an inner payload is held to the same rules and that its error
    // reaches the outer caller.
    for (const char* text : cases)
        EXPECT_THROW(PeerConnectOption::fromMap(jsonParse(QByteArray(text))), PeerConnectOptionError) << text;

    // A nesting no client sends costs no stack: refused, not followed.
    std::string deep = R"({"label":"x"})";
    // Each pass wraps the text in one more object, giving 10000 payload levels around the
    // innermost label. Each level is valid by itself, so only the depth can cause the refusal.
    for (int i = 0; i < 10000; ++i)
        deep = R"({"payload":)" + deep + "}";
    EXPECT_THROW(PeerConnectOption::fromMap(Json::parse(deep)), PeerConnectOptionError);
}

// Ids from the server name peers and connections: one longer than any this program registers
// or draws is not taken; the server's error text is cut to a message's length.
TEST(ServerMessage, IdsAndTextsAreHeldToTheirLength)
{
    // Exactly kMaxIdLength characters is the longest id taken, and one more is already refused.
    const std::string atLength(ServerMessage::kMaxIdLength, 'i');
    const std::string over(ServerMessage::kMaxIdLength + 1, 'i');
    const std::string far(900000, 'i');
    struct Case {
        std::string src;
        bool kept;
    };
    for (const Case& c : { Case { atLength, true }, Case { over, false }, Case { far, false } }) {
        const auto message = ServerMessage::fromMap(Json { { "type", "EXPIRE" }, { "src", c.src } });
        EXPECT_EQ(bool(message), c.kept) << c.src.size();
        // The same text now goes in as a connectionId, with a milder outcome: too long a src
        // refuses the whole message, but too long a connectionId only reads as absent and the
        // message stands.
        const auto candidate = ServerMessage::fromMap(
            Json { { "type", "CANDIDATE" }, { "payload", { { "connectionId", c.src } } } });
        ASSERT_TRUE(candidate);
        EXPECT_EQ(bool(candidate->connectionId()), c.kept) << c.src.size();
    }
    const auto error = ServerMessage::fromMap(
        Json { { "type", "ERROR" }, { "payload", { { "msg", std::string(900000, 'e') } } } });
    ASSERT_TRUE(error);
    // Of the 900000 letters the first 200 stay and a single ellipsis follows, so the cut text is
    // 201 characters long.
    EXPECT_EQ(error->errorText(), QString(200, QLatin1Char('e')) + QStringLiteral("…"));
}
