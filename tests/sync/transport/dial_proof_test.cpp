// The challenge two paired devices trade through the signalling server before an offer: every
// note anyone can send (a stranger, someone holding a device's id, the server itself replaying
// or rewriting what it relays) and what it may change. Only a note that proves the pair secret
// for this very exchange opens the way for one offer between exactly the two registrations
// that proved themselves; everything else changes nothing kept and sends nothing back.

#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "sync/transport/challenge_messages.h"
#include "sync/transport/dial_proof.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
namespace cm = challenge_messages;

const QString kPeerA = QStringLiteral("MW-MEET-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString kPeerB = QStringLiteral("MW-MEET-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
const QString kStranger = QStringLiteral("MW-MEET-cccccccccccccccccccccccccccccccc");

// One note as the server relays it.
struct Relayed {
    QString from;
    QString to;
    Json payload;
};

// One device's DialProof and what it told its transport.
struct ProofSide {
    QString deviceId;
    QHash<QString, QByteArray> secrets;
    bool paused = false;
    // Peer ids this device knows as a paired device's.
    std::unique_ptr<DialProof> proof;
    QList<Relayed> sent;
    QStringList answered;
    QStringList asked;
    QStringList failed;

    void make(ManualTimeouts& timeouts)
    {
        DialProof::Hooks hooks;
        hooks.pairedDevices = [this]() -> QCoro::Task<QStringList> { co_return secrets.keys(); };
        hooks.pairSecret = [this](QString id) { return secrets.value(id); };
        hooks.paused = [this] { return paused; };
        hooks.send = [this](QString from, QString to, Json payload) {
            sent << Relayed { from, to, payload };
        };
        hooks.answered
            = [this](QString id, DialProof::Meeting m) { answered << id + ' ' + m.at + ' ' + m.remote; };
        hooks.asked = [this](QString id, DialProof::Meeting m) { asked << id + ' ' + m.at + ' ' + m.remote; };
        hooks.failed = [this](QString id, DialProof::Outcome outcome) {
            static const char* const names[] = { "paused", "offline", "silent" };
            failed << id + ' ' + QLatin1String(names[int(outcome)]);
        };
        DialProof::Options options;
        options.scheduler = timeouts.scheduler();
        proof = std::make_unique<DialProof>(deviceId, std::move(hooks), std::move(options));
    }

    // Takes what was sent so far.
    QList<Relayed> take() { return std::exchange(sent, {}); }
};

class DialProofTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a.deviceId = QStringLiteral("dev-a");
        b.deviceId = QStringLiteral("dev-b");
        a.secrets[b.deviceId] = secret;
        b.secrets[a.deviceId] = secret;
        a.make(timeouts);
        b.make(timeouts);
    }

    // Everything sent so far by `from` reaches `to`, as the server relays it.
    static void deliver(ProofSide& from, ProofSide& to)
    {
        for (const Relayed& note : from.take())
            to.proof->onNote(note.to, note.from, note.payload);
        pumpEvents(10ms);
    }

    // A challenges B and both prove themselves; the notes are left with their receivers.
    void handshake()
    {
        a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
        deliver(a, b);
        deliver(b, a);
        deliver(a, b);
    }

    const QByteArray secret = QByteArray(32, '\x42');
    ManualTimeouts timeouts;
    ProofSide a;
    ProofSide b;
};

TEST_F(DialProofTest, BothProveThemselvesAndOneOfferFollowsTheAskersProof)
{
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
    ASSERT_EQ(a.sent.size(), 1);
    EXPECT_EQ(a.sent[0].to, kPeerB);
    EXPECT_EQ(a.sent[0].payload.value("type", std::string()), "challenge");
    // The challenge names no device and proves nothing on its own: B keeps an answer open.
    deliver(a, b);
    ASSERT_EQ(b.sent.size(), 1);
    EXPECT_EQ(b.proof->openAnswerCount(), 1);
    EXPECT_FALSE(b.proof->admit(kPeerB, kPeerA));
    deliver(b, a);
    EXPECT_EQ(a.answered, QStringList { "dev-b " + kPeerA + ' ' + kPeerB });
    deliver(a, b);
    EXPECT_EQ(b.asked, QStringList { "dev-a " + kPeerB + ' ' + kPeerA });

    // B lets in one offer, from exactly the registration whose proof it just checked. A lets in
    // none: were B the one that dials, it would challenge A in turn first.
    EXPECT_FALSE(b.proof->admit(kPeerB, kStranger));
    EXPECT_FALSE(b.proof->admit(kPeerA, kPeerA));
    EXPECT_EQ(b.proof->admit(kPeerB, kPeerA), std::optional<QString>("dev-a"));
    EXPECT_FALSE(b.proof->admit(kPeerB, kPeerA));
    EXPECT_FALSE(a.proof->admit(kPeerA, kPeerB));
    EXPECT_TRUE(a.failed.isEmpty() && b.failed.isEmpty());
}

// The offer follows the proof at once; a proof that waited lets nothing in.
TEST_F(DialProofTest, WhatIsProvenLastsOnlyForTheOfferThatFollows)
{
    handshake();
    timeouts.advance(10s);
    EXPECT_FALSE(b.proof->admit(kPeerB, kPeerA));
    EXPECT_EQ(b.proof->ticketCount() + a.proof->ticketCount(), 0);
}

// Whoever answers: the device, proven, paused; nobody (the server gives up); someone silent; or
// someone without the secret, which is as good as silent: anyone on an id asked at may answer so,
// and what the user is told never rests on it. The device's own answer at another of the ids
// asked at still counts while one is waiting.
TEST_F(DialProofTest, EachOutcomeIsReportedOnceEveryIdAskedAtHasAnswered)
{
    // Paused: proven, and nothing more follows from either side.
    b.paused = true;
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
    deliver(a, b);
    EXPECT_EQ(b.proof->openAnswerCount(), 0);
    deliver(b, a);
    EXPECT_EQ(a.failed, QStringList { "dev-b paused" });
    EXPECT_TRUE(a.sent.isEmpty() && a.answered.isEmpty());
    EXPECT_FALSE(a.proof->admit(kPeerA, kPeerB));
    b.paused = false;

    // Nobody holds either id: the server's EXPIRE for each.
    a.failed.clear();
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB, kStranger });
    a.proof->onExpired(kPeerA, kPeerB);
    EXPECT_TRUE(a.failed.isEmpty());
    a.proof->onExpired(kPeerA, kStranger);
    EXPECT_EQ(a.failed, QStringList { "dev-b offline" });

    // One expired, the other silent until the wait ran out.
    a.failed.clear();
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB, kStranger });
    a.proof->onExpired(kPeerA, kPeerB);
    timeouts.advance(9s);
    EXPECT_TRUE(a.failed.isEmpty());
    timeouts.advance(1s);
    EXPECT_EQ(a.failed, QStringList { "dev-b silent" });

    // Someone on the device's id answers without the secret, while the device answers at its
    // rendezvous: the sync goes on there.
    a.failed.clear();
    a.take();
    a.proof->challenge(b.deviceId, kPeerA, { kStranger, kPeerB });
    const QList<Relayed> challenges = a.take();
    ASSERT_EQ(challenges.size(), 2);
    cm::Answer forged { QByteArray::fromBase64(QByteArray::fromStdString(challenges[0].payload["nonce"])),
        cm::freshNonce(), cm::Answer::State::sync, QByteArray(32, 'x') };
    a.proof->onNote(kPeerA, kStranger, forged.toPayload());
    EXPECT_TRUE(a.failed.isEmpty());
    b.proof->onNote(kPeerB, kPeerA, challenges[1].payload);
    pumpEvents(10ms);
    deliver(b, a);
    EXPECT_EQ(a.answered.size(), 1);
    EXPECT_TRUE(a.failed.isEmpty());

    // Someone without the secret, and nothing else answers: no wait for it, and no word of a
    // failed pairing either, whether it forges a proof or says it knows no such pairing.
    for (const bool unknown : { false, true }) {
        a.answered.clear();
        a.failed.clear();
        a.take();
        a.proof->challenge(b.deviceId, kPeerA, { kStranger });
        const QList<Relayed> alone = a.take();
        const QByteArray nonce = QByteArray::fromBase64(QByteArray::fromStdString(alone[0].payload["nonce"]));
        forged.challenge = nonce;
        a.proof->onNote(
            kPeerA, kStranger, unknown ? cm::Answer::unknown(nonce).toPayload() : forged.toPayload());
        EXPECT_EQ(a.failed, QStringList { "dev-b silent" });
        timeouts.advance(10s);
        EXPECT_EQ(a.failed.size(), 1);
    }
    // Beside the server's word that nobody holds the device's other id, it counts as what it is:
    // someone on the id it answered from who did not prove itself, as if it had said nothing.
    a.failed.clear();
    a.proof->challenge(b.deviceId, kPeerA, { kStranger, kPeerB });
    const QList<Relayed> both = a.take();
    a.proof->onNote(kPeerA, kStranger,
        cm::Answer::unknown(QByteArray::fromBase64(QByteArray::fromStdString(both[0].payload["nonce"])))
            .toPayload());
    EXPECT_TRUE(a.failed.isEmpty());
    a.proof->onExpired(kPeerA, kPeerB);
    EXPECT_EQ(a.failed, QStringList { "dev-b silent" });
}

// Every note of the three kinds as anyone may write it, each to a device in the state where it
// could matter: none is remembered, none lets an offer in, and none is answered but a well-formed
// challenge under no pairing of the receiver's, which is told so and nothing more.
TEST_F(DialProofTest, NotesThatDoNotProveThisExchangeChangeNothing)
{
    const QByteArray other(32, '\x43');
    const auto challengeFrom = [&](const QByteArray& key, const QString& from, const QString& to,
                                   const QString& fromDevice) {
        const QByteArray nonce = cm::freshNonce();
        return cm::Challenge { nonce, cm::Challenge::tagOf(key, { fromDevice, "dev-b", from, to }, nonce) }
            .toPayload();
    };
    const auto with = [](Json payload, const char* key, Json value) {
        payload[key] = std::move(value);
        return payload;
    };
    const Json good = challengeFrom(secret, kPeerA, kPeerB, "dev-a");
    struct Case {
        const char* name;
        QString src;
        Json payload;
        bool toldUnknown = false;
    };
    // To B, which has nothing open: every challenge that does not prove the pair secret from a
    // peer id a paired device may speak from.
    const Case challenges[] = {
        { "another secret", kPeerA, challengeFrom(other, kPeerA, kPeerB, "dev-a"), true },
        { "a tag for another receiver", kPeerA, challengeFrom(secret, kPeerA, kStranger, "dev-a"), true },
        { "a tag for another sender's id", kStranger, challengeFrom(secret, kPeerA, kPeerB, "dev-a"), true },
        { "a tag naming B as its sender", kPeerA, challengeFrom(secret, kPeerA, kPeerB, "dev-b"), true },
        { "from the bare device id", "dev-a", challengeFrom(secret, "dev-a", kPeerB, "dev-a") },
        { "from another device's old form", "MW-dev-z", challengeFrom(secret, "MW-dev-z", kPeerB, "dev-a") },
        { "nonce of 100 KiB", kPeerA, with(good, "nonce", std::string(100 * 1024, 'A')) },
        { "nonce one byte short", kPeerA, with(good, "nonce", QByteArray(15, 'n').toBase64().toStdString()) },
        { "tag not base64", kPeerA, with(good, "tag", std::string(44, '*')) },
        { "tag a number", kPeerA, with(good, "tag", 7) },
        { "no tag", kPeerA,
            [&] {
                Json p = good;
                p.erase("tag");
                return p;
            }() },
        { "type in upper case", kPeerA, with(good, "type", "CHALLENGE") },
    };
    for (const Case& c : challenges) {
        SCOPED_TRACE(c.name);
        b.proof->onNote(kPeerB, c.src, c.payload);
        pumpEvents(10ms);
        const QList<Relayed> told = b.take();
        ASSERT_EQ(told.size(), c.toldUnknown ? 1 : 0);
        if (c.toldUnknown) {
            EXPECT_EQ(told[0].to, c.src);
            EXPECT_EQ(told[0].payload.value("state", std::string()), "unknown");
        }
        EXPECT_EQ(b.proof->openAnswerCount(), 0);
        timeouts.advance(20s);
    }
    // The old form of the paired device is where it speaks from before it moves.
    b.proof->onNote(kPeerB, "MW-dev-a", challengeFrom(secret, "MW-dev-a", kPeerB, "dev-a"));
    pumpEvents(10ms);
    EXPECT_EQ(b.take().size(), 1);

    // To A, waiting for B's answer: answers that are not B's to this challenge.
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
    deliver(a, b);
    const QList<Relayed> answers = b.take();
    ASSERT_EQ(answers.size(), 1);
    const Json answer = answers[0].payload;
    const cm::Answer parsed = *cm::Answer::fromPayload(answer);
    const auto answerWith = [&](const QByteArray& key, const QByteArray& challenge) {
        cm::Answer forged = parsed;
        forged.challenge = challenge;
        forged.proof = cm::Answer::proofOf(
            key, { "dev-b", "dev-a", kPeerB, kPeerA }, challenge, parsed.nonce, cm::Answer::State::sync);
        return forged.toPayload();
    };
    const Case answersCases[] = {
        { "from another peer id", kStranger, answer },
        { "to another challenge", kPeerB, answerWith(secret, cm::freshNonce()) },
        { "state of another word", kPeerB, with(answer, "state", "busy") },
        { "state a boolean", kPeerB, with(answer, "state", true) },
        { "proof of 1 MiB", kPeerB, with(answer, "proof", std::string(1024 * 1024, 'p')) },
        { "no nonce", kPeerB,
            [&] {
                Json p = answer;
                p.erase("nonce");
                return p;
            }() },
    };
    for (const Case& c : answersCases) {
        SCOPED_TRACE(c.name);
        a.proof->onNote(kPeerA, c.src, c.payload);
        EXPECT_TRUE(a.sent.isEmpty());
        EXPECT_TRUE(a.answered.isEmpty());
        EXPECT_FALSE(a.proof->admit(kPeerA, c.src));
    }
    // A wrong proof from where it asked (here the answer of the device with its state
    // changed) ends that id's wait, once, as if nobody had answered there.
    a.proof->onNote(kPeerA, kPeerB, with(answer, "state", "paused"));
    a.proof->onNote(kPeerA, kPeerB, answerWith(other, parsed.challenge));
    EXPECT_EQ(a.failed, QStringList { "dev-b silent" });
    // The real answer, late, finds nothing waiting; sent again, the same.
    a.proof->onNote(kPeerA, kPeerB, answer);
    EXPECT_TRUE(a.answered.isEmpty() && a.sent.isEmpty());

    // To B, holding an open answer: proofs that are not A's for it.
    timeouts.advance(20s);
    b.take();
    a.take();
    a.failed.clear();
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
    deliver(a, b);
    const Relayed open = b.take().first();
    const cm::Answer opened = *cm::Answer::fromPayload(open.payload);
    a.proof->onNote(kPeerA, kPeerB, open.payload);
    const Relayed proofNote = a.take().first();
    const cm::Proof real = *cm::Proof::fromPayload(proofNote.payload);
    const Case proofs[] = {
        { "from another peer id", kStranger, proofNote.payload },
        { "for another answer", kPeerA, cm::Proof { cm::freshNonce(), real.proof }.toPayload() },
        { "proof short", kPeerA,
            with(proofNote.payload, "proof", QByteArray(31, 'q').toBase64().toStdString()) },
        { "answer nonce a number", kPeerA, with(proofNote.payload, "answer", 3) },
    };
    for (const Case& c : proofs) {
        SCOPED_TRACE(c.name);
        b.proof->onNote(kPeerB, c.src, c.payload);
        EXPECT_TRUE(b.asked.isEmpty());
        EXPECT_FALSE(b.proof->admit(kPeerB, c.src));
    }
    EXPECT_EQ(b.proof->openAnswerCount(), 1);
    // A wrong proof for the open answer ends it: the right one after it finds nothing.
    b.proof->onNote(kPeerB, kPeerA,
        cm::Proof { opened.nonce,
            cm::Proof::proofOf(other, { "dev-a", "dev-b", kPeerA, kPeerB }, opened.nonce, opened.challenge) }
            .toPayload());
    EXPECT_EQ(b.proof->openAnswerCount(), 0);
    b.proof->onNote(kPeerB, kPeerA, proofNote.payload);
    EXPECT_TRUE(b.asked.isEmpty());
    EXPECT_FALSE(b.proof->admit(kPeerB, kPeerA));
}

// What the server saw go by, sent again later (as the server itself could, or anyone it showed
// them to): a replayed challenge is answered afresh and leads nowhere, a replayed answer or
// proof finds nothing open.
TEST_F(DialProofTest, ReplayedNotesLetNothingIn)
{
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
    const Relayed challenge = a.sent.first();
    deliver(a, b);
    const Relayed answer = b.sent.first();
    deliver(b, a);
    const Relayed proof = a.sent.first();
    deliver(a, b);
    ASSERT_EQ(b.proof->admit(kPeerB, kPeerA), std::optional<QString>("dev-a"));
    a.answered.clear();
    b.asked.clear();

    b.proof->onNote(kPeerB, kPeerA, challenge.payload);
    pumpEvents(10ms);
    EXPECT_EQ(b.take().size(), 1);
    b.proof->onNote(kPeerB, kPeerA, proof.payload);
    a.proof->onNote(kPeerA, kPeerB, answer.payload);
    EXPECT_TRUE(a.answered.isEmpty() && b.asked.isEmpty() && a.sent.isEmpty());
    EXPECT_FALSE(b.proof->admit(kPeerB, kPeerA));
    EXPECT_FALSE(a.proof->admit(kPeerA, kPeerB));
}

// The two hold different secrets (one of them paired again): the challenge is answered at once
// with that, wherever it comes from (a device asks from a registration of that sync's own). The
// asker stops waiting there, and takes it as no answer: anyone may say the same.
TEST_F(DialProofTest, AChallengeUnderAnotherSecretFromAPairedDevicesIdIsToldSoAtOnce)
{
    b.secrets[a.deviceId] = QByteArray(32, '\x43');
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
    deliver(a, b);
    ASSERT_EQ(b.sent.size(), 1);
    EXPECT_EQ(b.sent[0].payload.value("state", std::string()), "unknown");
    EXPECT_EQ(b.proof->openAnswerCount(), 0);
    deliver(b, a);
    EXPECT_EQ(a.failed, QStringList { "dev-b silent" });
    EXPECT_TRUE(a.sent.isEmpty() && a.answered.isEmpty());

    // The same from a peer id B knows as nobody's: a sync's own registration looks no different.
    const QByteArray nonce = cm::freshNonce();
    b.proof->onNote(kPeerB, kStranger,
        cm::Challenge { nonce, cm::Challenge::tagOf(secret, { "dev-a", "dev-b", kStranger, kPeerB }, nonce) }
            .toPayload());
    pumpEvents(10ms);
    ASSERT_EQ(b.sent.size(), 1);
    EXPECT_EQ(b.sent[0].to, kStranger);
    EXPECT_EQ(b.sent[0].payload.value("state", std::string()), "unknown");
    EXPECT_EQ(b.proof->openAnswerCount(), 0);
}

// Its users sync every two seconds, one device then the other, and each sync challenges every id
// the other may be at: every sync is answered, none is taken for a flood.
TEST_F(DialProofTest, ADeviceThatSyncsAgainAndAgainIsAnsweredEachTime)
{
    const QStringList targets { kPeerB, QStringLiteral("MW-MEET-dddddddddddddddddddddddddddddddd"),
        QStringLiteral("MW-MEET-eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee") };
    for (int sync = 1; sync <= 8; ++sync) {
        SCOPED_TRACE(sync);
        a.proof->challenge(b.deviceId, kPeerA, targets);
        deliver(a, b);
        deliver(b, a);
        deliver(a, b);
        EXPECT_EQ(a.answered.size(), sync);
        EXPECT_TRUE(a.failed.isEmpty()) << a.failed.join(' ').toStdString();
        timeouts.advance(2s);
    }
}

// One source's challenges are read a bounded number of times per window; open answers and
// tickets stay few whatever comes.
TEST_F(DialProofTest, WhatAFloodCanHoldIsBounded)
{
    for (int i = 0; i < DialProof::kMaxChallengesPerSource + 4; ++i) {
        a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
        deliver(a, b);
    }
    EXPECT_EQ(b.take().size(), DialProof::kMaxChallengesPerSource);
    EXPECT_EQ(b.proof->openAnswerCount(), DialProof::kMaxChallengesPerSource);
    timeouts.advance(20s);
    EXPECT_EQ(b.proof->openAnswerCount(), 0);
    a.proof->challenge(b.deviceId, kPeerA, { kPeerB });
    deliver(a, b);
    EXPECT_EQ(b.take().size(), 1);

    // Eighty registrations each challenging once: the oldest answers give way.
    for (int i = 0; i < 80; ++i) {
        const QString from = QStringLiteral("MW-MEET-%1").arg(i, 32, 10, QLatin1Char('0'));
        const QByteArray nonce = cm::freshNonce();
        b.proof->onNote(kPeerB, from,
            cm::Challenge { nonce, cm::Challenge::tagOf(secret, { "dev-a", "dev-b", from, kPeerB }, nonce) }
                .toPayload());
    }
    pumpEvents(10ms);
    EXPECT_EQ(b.proof->openAnswerCount(), DialProof::kMaxOpenAnswers);
}

} // namespace
