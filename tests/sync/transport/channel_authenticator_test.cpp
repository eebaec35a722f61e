#include "sync/transport/channel_authenticator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using State = ChannelAuthenticator::State;

const QByteArray kSecret = QByteArray(32, '\x5a');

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
    ChannelAuthenticator a("dev-a", "dev-b", kSecret);
    ChannelAuthenticator b("dev-b", "dev-a", kSecret);
    exchange(a, b);
    EXPECT_EQ(a.state(), State::Done);
    EXPECT_EQ(b.state(), State::Done);
}

TEST(ChannelAuthenticatorTest, AWrongOrEmptySecretFails)
{
    ChannelAuthenticator a("dev-a", "dev-b", kSecret);
    ChannelAuthenticator b("dev-b", "dev-a", QByteArray(32, '\x5b'));
    exchange(a, b);
    EXPECT_EQ(a.state(), State::Failed);
    EXPECT_EQ(b.state(), State::Failed);

    // A side without a secret has failed before it says anything; the other side is left
    // waiting (the transport's time limit ends that).
    ChannelAuthenticator c("dev-a", "dev-b", kSecret);
    ChannelAuthenticator empty("dev-b", "dev-a", QByteArray());
    EXPECT_EQ(empty.state(), State::Failed);
    EXPECT_TRUE(empty.start().empty());
    exchange(c, empty);
    EXPECT_EQ(c.state(), State::Waiting);
    EXPECT_EQ(empty.state(), State::Failed);
}

TEST(ChannelAuthenticatorTest, TheProofCoversTheSendersIdAndTheOthersNonce)
{
    const QByteArray nonce(32, '\x01');
    ChannelAuthenticator a("dev-a", "dev-b", kSecret, nonce);
    const std::vector<Json> hello = a.start();
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0]["type"], "auth_nonce");

    // A correct proof from dev-b: HMAC over "dev-b" and a's nonce.
    const QByteArray otherNonce(32, '\x02');
    Json theirNonce { { "type", "auth_nonce" }, { "nonce", otherNonce.toBase64().toStdString() } };
    const std::vector<Json> answer = a.receive(theirNonce);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["type"], "auth_proof");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(answer[0]["proof"].get<std::string>())),
        ChannelAuthenticator::proof(kSecret, "dev-a", otherNonce));
    Json theirProof { { "type", "auth_proof" },
        { "proof", ChannelAuthenticator::proof(kSecret, "dev-b", nonce).toBase64().toStdString() } };
    a.receive(theirProof);
    EXPECT_EQ(a.state(), State::Done);
}

TEST(ChannelAuthenticatorTest, AReflectedProofOrNonceFails)
{
    const QByteArray nonce(32, '\x01');
    {
        // The attacker hands back our own proof as its own.
        ChannelAuthenticator a("dev-a", "dev-b", kSecret, nonce);
        a.start();
        const std::vector<Json> ours = a.receive(
            Json { { "type", "auth_nonce" }, { "nonce", QByteArray(32, '\x03').toBase64().toStdString() } });
        ASSERT_EQ(ours.size(), 1u);
        a.receive(ours[0]);
        EXPECT_EQ(a.state(), State::Failed);
    }
    {
        // The attacker echoes our nonce to get a proof it could reflect.
        ChannelAuthenticator a("dev-a", "dev-b", kSecret, nonce);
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
        ChannelAuthenticator a("dev-a", "dev-b", kSecret);
        a.start();
        EXPECT_TRUE(a.receive(first).empty()) << first.dump();
        EXPECT_EQ(a.state(), State::Failed) << first.dump();
    }
}

} // namespace
