#include "sync/transport/channel_authenticator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using State = ChannelAuthenticator::State;

const QByteArray kSecret = QByteArray(32, '\x5a');
// One channel as each end sees it: its own certificate, and the other's.
const peer_rtc::DtlsFingerprints kSeenByA { "sha-256 AA:01", "sha-256 BB:02" };
const peer_rtc::DtlsFingerprints kSeenByB { "sha-256 BB:02", "sha-256 AA:01" };

// Delivers every message each side produces to the other until neither has anything to say.
void exchange(ChannelAuthenticator& a, ChannelAuthenticator& b)
{
    std::vector<Json> toB = a.start();
    std::vector<Json> toA = b.start();
    while (!toA.empty() || !toB.empty()) {
        std::vector<Json> nextToA;
        std::vector<Json> nextToB;
        for (const Json& message : toB)
            for (Json& reply : b.receive(message))
                nextToA.push_back(std::move(reply));
        for (const Json& message : toA)
            for (Json& reply : a.receive(message))
                nextToB.push_back(std::move(reply));
        toA = std::move(nextToA);
        toB = std::move(nextToB);
    }
}

TEST(ChannelAuthenticatorTest, TheSameSecretProvesBothSides)
{
    ChannelAuthenticator a("dev-a", "dev-b", kSecret, kSeenByA);
    ChannelAuthenticator b("dev-b", "dev-a", kSecret, kSeenByB);
    exchange(a, b);
    EXPECT_EQ(a.state(), State::Done);
    EXPECT_EQ(b.state(), State::Done);
}

TEST(ChannelAuthenticatorTest, AWrongOrEmptySecretFails)
{
    ChannelAuthenticator a("dev-a", "dev-b", kSecret, kSeenByA);
    ChannelAuthenticator b("dev-b", "dev-a", QByteArray(32, '\x5b'), kSeenByB);
    exchange(a, b);
    EXPECT_EQ(a.state(), State::Failed);
    EXPECT_EQ(b.state(), State::Failed);

    // A side without a secret has failed before it says anything; the other side is left
    // waiting (the transport's time limit ends that).
    ChannelAuthenticator c("dev-a", "dev-b", kSecret, kSeenByA);
    ChannelAuthenticator empty("dev-b", "dev-a", QByteArray(), kSeenByB);
    EXPECT_EQ(empty.state(), State::Failed);
    EXPECT_TRUE(empty.start().empty());
    exchange(c, empty);
    EXPECT_EQ(c.state(), State::Waiting);
    EXPECT_EQ(empty.state(), State::Failed);
}

TEST(ChannelAuthenticatorTest, TheProofCoversTheSendersIdTheOthersNonceAndBothCertificates)
{
    const QByteArray nonce(32, '\x01');
    ChannelAuthenticator a("dev-a", "dev-b", kSecret, kSeenByA, nonce);
    const std::vector<Json> hello = a.start();
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0]["type"], "auth_nonce");

    // A correct proof from dev-b: HMAC over "dev-b", a's nonce and both certificates, dev-a's
    // first.
    const QByteArray binding = ChannelAuthenticator::binding("dev-a", "dev-b", kSeenByA);
    EXPECT_EQ(binding, QByteArray("sha-256 AA:01\nsha-256 BB:02\n"));
    EXPECT_EQ(ChannelAuthenticator::binding("dev-b", "dev-a", kSeenByB), binding);
    const QByteArray otherNonce(32, '\x02');
    Json theirNonce { { "type", "auth_nonce" }, { "nonce", otherNonce.toBase64().toStdString() } };
    const std::vector<Json> answer = a.receive(theirNonce);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["type"], "auth_proof");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(answer[0]["proof"].get<std::string>())),
        ChannelAuthenticator::proof(kSecret, "dev-a", otherNonce, binding));
    Json theirProof { { "type", "auth_proof" },
        { "proof", ChannelAuthenticator::proof(kSecret, "dev-b", nonce, binding).toBase64().toStdString() } };
    a.receive(theirProof);
    EXPECT_EQ(a.state(), State::Done);
}

// A relay in the middle (the signalling server answering each side itself) holds a DTLS session
// with each device, so each sees the relay's certificate instead of the other device's. Passing
// every nonce and proof through unchanged is then refused on both sides, with one relay
// certificate or two, and so is a channel whose certificates could not be read.
TEST(ChannelAuthenticatorTest, ARelayedHandshakeIsRefusedOnBothSides)
{
    struct Case {
        const char* name;
        peer_rtc::DtlsFingerprints seenByA;
        peer_rtc::DtlsFingerprints seenByB;
    };
    const Case cases[] = {
        { "a certificate per leg", { "sha-256 AA:01", "sha-256 EE:01" },
            { "sha-256 BB:02", "sha-256 EE:02" } },
        { "one relay certificate", { "sha-256 AA:01", "sha-256 EE:01" },
            { "sha-256 BB:02", "sha-256 EE:01" } },
        { "no certificates on one side", { "sha-256 AA:01", "sha-256 BB:02" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelAuthenticator a("dev-a", "dev-b", kSecret, c.seenByA);
        ChannelAuthenticator b("dev-b", "dev-a", kSecret, c.seenByB);
        exchange(a, b);
        EXPECT_NE(a.state(), State::Done);
        EXPECT_NE(b.state(), State::Done);
        EXPECT_TRUE(a.state() == State::Failed || b.state() == State::Failed);
    }
    // The same secret over one channel, seen from its two ends, passes.
    ChannelAuthenticator a("dev-a", "dev-b", kSecret, kSeenByA);
    ChannelAuthenticator b("dev-b", "dev-a", kSecret, kSeenByB);
    exchange(a, b);
    EXPECT_EQ(a.state(), State::Done);
    EXPECT_EQ(b.state(), State::Done);
}

TEST(ChannelAuthenticatorTest, AReflectedProofOrNonceFails)
{
    const QByteArray nonce(32, '\x01');
    {
        // The attacker hands back our own proof as its own.
        ChannelAuthenticator a("dev-a", "dev-b", kSecret, kSeenByA, nonce);
        a.start();
        const std::vector<Json> ours = a.receive(
            Json { { "type", "auth_nonce" }, { "nonce", QByteArray(32, '\x03').toBase64().toStdString() } });
        ASSERT_EQ(ours.size(), 1u);
        a.receive(ours[0]);
        EXPECT_EQ(a.state(), State::Failed);
    }
    {
        // The attacker echoes our nonce to get a proof it could reflect.
        ChannelAuthenticator a("dev-a", "dev-b", kSecret, kSeenByA, nonce);
        const std::vector<Json> hello = a.start();
        EXPECT_TRUE(a.receive(hello[0]).empty());
        EXPECT_EQ(a.state(), State::Failed);
    }
}

TEST(ChannelAuthenticatorTest, AnythingElseFirstFails)
{
    const Json firsts[] = {
        Json { { "type", "policy_offer" }, { "policy", "merge" } },
        Json { { "type", "auth_proof" }, { "proof", QByteArray(32, '\x01').toBase64().toStdString() } },
        Json { { "type", "auth_nonce" }, { "nonce", QByteArray(16, '\x01').toBase64().toStdString() } },
        Json { { "type", "auth_nonce" }, { "nonce", 5 } },
        Json("auth_nonce"),
        Json::array(),
    };
    for (const Json& first : firsts) {
        ChannelAuthenticator a("dev-a", "dev-b", kSecret, kSeenByA);
        a.start();
        EXPECT_TRUE(a.receive(first).empty()) << first.dump();
        EXPECT_EQ(a.state(), State::Failed) << first.dump();
    }
}

} // namespace
