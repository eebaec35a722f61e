/*
 * Checks the parts of pairing that need no network: making and formatting codes, parsing wire
 * messages, the state machine, and deriving the shared secret and the comparison code. Refusals
 * are driven by tables whose rows give an input and the exact error text. The derivation is tested
 * by playing both sides in one process and comparing their results, and also against a hash put
 * together by hand.
 */
#include "core/secret_store.h"
#include "sync/pairing/pair_secret.h"
#include "sync/pairing/pairing_code_generator.h"
#include "sync/pairing/pairing_state_machine.h"
#include "sync/pairing/pairing_wire_message.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds the message by hand instead of through HelloMessage, so a test can leave out the nonce or
// give names and ids the parser has to refuse. The nonce goes in unchanged, so callers pass base64
// text and not raw bytes.
Json helloJson(const QString& id, const QString& name, const std::optional<QByteArray>& nonce)
{
    Json json { { "type", "hello" },
        { "peer", { { "deviceId", id.toStdString() }, { "deviceName", name.toStdString() } } } };
    if (nonce)
        json["pairNonce"] = nonce->toStdString();
    return json;
}

const QByteArray kNonce = QByteArray(32, 'n').toBase64();

// Gives the parser's error text, or an empty string when the message was accepted, so one
// comparison covers both outcomes.
QString parseError(const Json& json)
{
    try {
        PairingWire::parse(json);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

TEST(PairingCodeGenerator, CodesAreSixDigitsIncludingSmallNumbers)
{
    // Small numbers are filled with zeros on the left, 412 to 000412; without that, codes and the
    // peer ids built from them would vary in length.
    EXPECT_EQ(PairingCodeGenerator::fromNumber(0), "000000");
    EXPECT_EQ(PairingCodeGenerator::fromNumber(412), "000412");
    EXPECT_EQ(PairingCodeGenerator::fromNumber(999999), "999999");
    const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    for (int i = 0; i < 500; ++i)
        EXPECT_TRUE(sixDigits.match(PairingCodeGenerator::generate()).hasMatch());
    EXPECT_EQ(PairingCodeGenerator::pairPeerId("000412"), "MW-PAIR-000412");
    EXPECT_EQ(PairingCodeGenerator::stablePeerId("dev-1"), "MW-dev-1");
}

TEST(PairingWire, MessagesRoundTripWithTypeFirst)
{
    const HelloMessage hello { { "dev-a", "书房电脑" }, QByteArray(32, '\x07') };
    const Json json = hello.toJson();
    // The keys pairNonce and peer sort before type, so this holds only if the JSON object keeps
    // the order in which fields were added.
    EXPECT_EQ(json.begin().key(), "type");
    const auto parsed = std::get<HelloMessage>(PairingWire::parse(json));
    EXPECT_EQ(parsed.peer, hello.peer);
    EXPECT_EQ(parsed.pairNonce, hello.pairNonce);
    const CommitMessage commit { PairSecret::commitment(hello.pairNonce) };
    EXPECT_EQ(commit.toJson().begin().key(), "type");
    EXPECT_EQ(commit.toJson()["type"], "commit");
    EXPECT_EQ(std::get<CommitMessage>(PairingWire::parse(commit.toJson())).pairCommit, commit.pairCommit);
    EXPECT_TRUE(std::holds_alternative<ConfirmMessage>(PairingWire::parse(ConfirmMessage {}.toJson())));
    EXPECT_EQ(std::get<RejectMessage>(PairingWire::parse(RejectMessage { "不要" }.toJson())).reason, "不要");
    EXPECT_EQ(
        std::get<RejectMessage>(PairingWire::parse(Json { { "type", "reject" } })).reason, "对端拒绝了配对");
    EXPECT_EQ(
        std::get<RejectMessage>(PairingWire::parse(Json { { "type", "reject" }, { "reason", nullptr } }))
            .reason,
        "对端拒绝了配对");
}

TEST(PairingWire, RefusesBadMessagesNamingTheField)
{
    struct Case {
        const char* name;
        Json json;
        QString error;
    };
    const QString long64(64, QLatin1Char('x'));
    const QString long65(65, QLatin1Char('x'));
    // Text length cannot catch the bad nonces: 31 and 32 bytes both become 44 base64 characters,
    // and the row of asterisks is 44 long too. The check therefore has to decode first and then
    // count bytes.
    const Case cases[] = {
        { "unknown type", Json { { "type", "bye" } }, "Unknown pairing wire type: bye" },
        { "type not text", Json { { "type", 3 } }, "Pairing message without a text type" },
        { "empty name", helloJson("dev-a", "", kNonce),
            "Invalid hello: deviceName must be 1 to 64 characters" },
        { "65-character name", helloJson("dev-a", long65, kNonce),
            "Invalid hello: deviceName must be 1 to 64 characters" },
        { "empty id", helloJson("", "A", kNonce), "Invalid hello: deviceId must be 1 to 64 characters" },
        { "65-character id", helloJson(long65, "A", kNonce),
            "Invalid hello: deviceId must be 1 to 64 characters" },
        { "no nonce", helloJson("dev-a", "A", std::nullopt), "Invalid hello: missing pairNonce" },
        { "short nonce", helloJson("dev-a", "A", QByteArray(31, 'n').toBase64()),
            "Invalid hello: pairNonce must be 32 bytes in base64" },
        { "nonce not base64", helloJson("dev-a", "A", QByteArray(44, '*')),
            "Invalid hello: pairNonce must be 32 bytes in base64" },
        { "peer not object",
            Json { { "type", "hello" }, { "peer", "x" }, { "pairNonce", kNonce.toStdString() } },
            "Peer info is not an object" },
        { "commit without its bytes", Json { { "type", "commit" } }, "Invalid commit: missing pairCommit" },
        { "short commit",
            Json { { "type", "commit" }, { "pairCommit", QByteArray(31, 'c').toBase64().toStdString() } },
            "Invalid commit: pairCommit must be 32 bytes in base64" },
        { "peer without name",
            Json { { "type", "hello" }, { "peer", { { "deviceId", "d" } } },
                { "pairNonce", kNonce.toStdString() } },
            "Missing text \"deviceName\" in peer info" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.json), c.error) << c.name;
    // The limit is inclusive: 64 characters pass for both fields where 65 failed above.
    EXPECT_EQ(parseError(helloJson(long64, long64, kNonce)), QString());
}

TEST(PairingStateMachine, FollowsTheTableAndRefusesEverythingElse)
{
    using Step = std::function<void(PairingStateMachine&)>;
    const PeerInfo peer { "dev-b", "B" };
    const PairedDevice device { "dev-b", "B", QDateTime::fromMSecsSinceEpoch(0, Qt::UTC) };
    const auto toAwaiting = [&](PairingStateMachine& m) {
        m.transition(GenerateCode {});
        m.transition(PeerConnected { peer });
    };
    // Paired takes four steps after the code is made: the peer, both confirmations, then
    // confirmWith with the device. The two confirmations alone do not reach it.
    const auto toPaired = [&](PairingStateMachine& m) {
        toAwaiting(m);
        m.transition(LocalConfirmed {});
        m.transition(RemoteConfirmed {});
        m.confirmWith(device);
    };
    struct Case {
        const char* name;
        Step setUp;
        PairingEvent event;
        QString error; // empty: legal
        QString stateAfter;
    };
    // Each row sends one event after its setUp. A refused event must leave the state as it was, so
    // those rows name the same state in the error and as the result. Reject and reset are legal
    // even when paired. A rejected machine refuses a new code, so rejecting does not by itself
    // lead back to idle.
    const Case cases[] = {
        { "generate from idle", [](auto&) {}, GenerateCode {}, "", "PairingCodeGenerated" },
        { "peer from idle", [](auto&) {}, PeerConnected { peer },
            "Illegal pairing transition: PairingIdle + PeerConnected", "PairingIdle" },
        { "peer after code", [](auto& m) { m.transition(GenerateCode {}); }, PeerConnected { peer }, "",
            "PairingAwaitingPeerConfirm" },
        { "generate twice", [](auto& m) { m.transition(GenerateCode {}); }, GenerateCode {},
            "Illegal pairing transition: PairingCodeGenerated + GenerateCode", "PairingCodeGenerated" },
        { "confirm before hello", [](auto& m) { m.transition(GenerateCode {}); }, RemoteConfirmed {},
            "Illegal pairing transition: PairingCodeGenerated + RemoteConfirmed", "PairingCodeGenerated" },
        { "peer when paired", toPaired, PeerConnected { peer },
            "Illegal pairing transition: PairingPaired + PeerConnected", "PairingPaired" },
        { "reject when paired", toPaired, RejectPairing { "x" }, "", "PairingRejected" },
        { "reset when paired", toPaired, ResetPairing {}, "", "PairingIdle" },
        { "generate after reject", [](auto& m) { m.transition(RejectPairing { "x" }); }, GenerateCode {},
            "Illegal pairing transition: PairingRejected + GenerateCode", "PairingRejected" },
    };
    for (const Case& c : cases) {
        PairingStateMachine machine;
        c.setUp(machine);
        QString error;
        // setUp ran outside the try, so a refused step there fails the test rather than passing
        // for the expected error.
        try {
            machine.transition(c.event);
        } catch (const PairingTransitionError& e) {
            error = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(pairingStateName(machine.state()), c.stateAfter) << c.name;
    }
}

TEST(PairingStateMachine, PairsOnlyOnceBothUsersConfirmed)
{
    PairingStateMachine machine;
    machine.transition(GenerateCode {});
    const QString code = std::get<PairingCodeGenerated>(machine.state()).code;
    EXPECT_EQ(code.size(), 6);
    // The comparison code comes in with the event and is kept in the state unchanged; the leading
    // zero survives because it is text, not a number.
    machine.transition(PeerConnected { { "dev-b", "B" }, "042917" });
    EXPECT_EQ(std::get<PairingAwaitingPeerConfirm>(machine.state()).comparisonCode, "042917");
    const PairedDevice device { "dev-b", "B", QDateTime::fromMSecsSinceEpoch(5, Qt::UTC) };
    EXPECT_THROW(machine.confirmWith(device), PairingTransitionError);
    // The other side's confirmation may come first. It sets only its own flag, and one flag is not
    // enough for confirmWith.
    machine.transition(RemoteConfirmed {});
    const auto& waiting = std::get<PairingAwaitingPeerConfirm>(machine.state());
    EXPECT_FALSE(waiting.confirmedHere);
    EXPECT_TRUE(waiting.confirmedThere);
    EXPECT_THROW(machine.confirmWith(device), PairingTransitionError);
    machine.transition(LocalConfirmed {});
    EXPECT_EQ(std::get<PairingPaired>(machine.confirmWith(device)).device, device);
    EXPECT_THROW(machine.confirmWith(device), PairingTransitionError);
}

// Each side passes its own view: its own certificate as local, the other's as remote.
TEST(PairSecret, BothSidesDeriveTheSameSecretAndCodeInDeviceIdOrder)
{
    const QByteArray nonceA(32, 'a');
    const QByteArray nonceB(32, 'b');
    // The first value is a device's own fingerprint and the second the other's, so the two views
    // are mirror images. derive has to undo that, otherwise the two sides would hash in different
    // orders and not agree.
    const peer_rtc::DtlsFingerprints seenByA { "sha-256 AA", "sha-256 BB" };
    const peer_rtc::DtlsFingerprints seenByB { "sha-256 BB", "sha-256 AA" };
    const QByteArray onA = PairSecret::derive("dev-a", nonceA, "dev-b", nonceB, seenByA);
    EXPECT_EQ(onA.size(), 32);
    EXPECT_EQ(onA, PairSecret::derive("dev-b", nonceB, "dev-a", nonceA, seenByB));
    // The hash input spelled out: a fixed label, the two nonces, then the two fingerprints joined
    // by a newline, with the device of the lower id first. For dev-a and dev-b that is nonceA,
    // nonceB, AA, BB on both sides. With the ids "a" and "Z" below, the second device sorts first,
    // so its nonce and its fingerprint both move to the front.
    EXPECT_EQ(onA,
        QCryptographicHash::hash(
            QByteArray("morrowick pair secret\n") + nonceA + nonceB + "sha-256 AA\nsha-256 BB",
            QCryptographicHash::Sha256));
    // UTF-16 order, not byte order of another encoding: "Z" (0x5A) sorts before "a".
    EXPECT_EQ(PairSecret::derive("a", nonceA, "Z", nonceB, seenByA),
        QCryptographicHash::hash(
            QByteArray("morrowick pair secret\n") + nonceB + nonceA + "sha-256 BB\nsha-256 AA",
            QCryptographicHash::Sha256));

    const QString code = PairSecret::comparisonCode("dev-a", nonceA, "dev-b", nonceB, seenByA);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch())
        << code.toStdString();
    EXPECT_EQ(code, PairSecret::comparisonCode("dev-b", nonceB, "dev-a", nonceA, seenByB));
    EXPECT_EQ(PairSecret::newNonce().size(), 32);
    EXPECT_NE(PairSecret::newNonce(), PairSecret::newNonce());
    EXPECT_EQ(PairSecret::commitment(nonceA).size(), 32);
    EXPECT_NE(PairSecret::commitment(nonceA), PairSecret::commitment(nonceB));
}

// A relay between the two runs one DTLS session with each: each device sees its own certificate
// and the relay's. Even with the nonces passed through unchanged, the secrets and codes differ.
TEST(PairSecret, ARelayedChannelGivesEachSideADifferentSecretAndCode)
{
    const QByteArray nonceA(32, 'a');
    const QByteArray nonceB(32, 'b');
    // Ids and nonces are the same in both calls, so the certificates alone make the difference.
    // Side A hashes AA, M1 while side B hashes M2, BB. With a single relay certificate it is AA, M
    // against M, BB, which is still unequal.
    const peer_rtc::DtlsFingerprints seenByA { "sha-256 AA", "sha-256 M1" };
    const peer_rtc::DtlsFingerprints seenByB { "sha-256 BB", "sha-256 M2" };
    EXPECT_NE(PairSecret::derive("dev-a", nonceA, "dev-b", nonceB, seenByA),
        PairSecret::derive("dev-b", nonceB, "dev-a", nonceA, seenByB));
    // One relay certificate on both sides changes nothing.
    EXPECT_NE(PairSecret::derive("dev-a", nonceA, "dev-b", nonceB, { "sha-256 AA", "sha-256 M" }),
        PairSecret::derive("dev-b", nonceB, "dev-a", nonceA, { "sha-256 BB", "sha-256 M" }));
    // Six digits can match by chance for some inputs, but the inputs here are fixed, so the
    // outcome is the same on each run.
    EXPECT_NE(PairSecret::comparisonCode("dev-a", nonceA, "dev-b", nonceB, seenByA),
        PairSecret::comparisonCode("dev-b", nonceB, "dev-a", nonceA, seenByB));
}

TEST(PairSecret, ItsKeyIsASecretKey)
{
    // The device id follows a fixed prefix, so each paired device has its own entry, and
    // isSecretKey must recognise keys formed this way.
    EXPECT_EQ(SecretStore::pairSecretKeyFor("dev-b"), "morrowick.pair_secret.dev-b");
    EXPECT_TRUE(SecretStore::isSecretKey(SecretStore::pairSecretKeyFor("dev-b")));
}
