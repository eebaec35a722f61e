#pragma once

#include "base/json.h"
#include "peer_rtc/peer.h"
#include "support/qt_helpers.h"
#include "support/raw_signaling_client.h"
#include "support/scripted_signaling_server.h"
#include "sync/transport/challenge_messages.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// What a paired device does through the signalling server before its offer, done by hand: the
// challenge, then the proof in return for the answer. For tests whose peer holds the pair
// secret (it is the device, or relays it) and then misbehaves further on.
namespace challenge_steps {

struct Who {
    QString device;
    QString peer;
};

inline Json challengeFrom(const Who& from, const Who& to, const QByteArray& secret, QByteArray* nonce)
{
    *nonce = challenge_messages::freshNonce();
    return challenge_messages::Challenge { *nonce,
        challenge_messages::Challenge::tagOf(secret, { from.device, to.device, from.peer, to.peer }, *nonce) }
        .toPayload();
}

// The proof that answers `answer`, or none when it is not an answer to `nonce`.
inline std::optional<Json> proofFor(
    const Json& answer, const Who& from, const Who& to, const QByteArray& secret, const QByteArray& nonce)
{
    const std::optional<challenge_messages::Answer> read = challenge_messages::Answer::fromPayload(answer);
    if (!read || read->challenge != nonce)
        return std::nullopt;
    return challenge_messages::Proof { read->nonce,
        challenge_messages::Proof::proofOf(
            secret, { from.device, to.device, from.peer, to.peer }, read->nonce, nonce) }
        .toPayload();
}

// Through a Peer of the test's: true once the other answered and the proof went back.
inline bool prove(peer_rtc::Peer& peer, const Who& from, const Who& to, const QByteArray& secret)
{
    QByteArray nonce;
    std::optional<Json> proof;
    QObject context;
    QObject::connect(&peer, &peer_rtc::Peer::note, &context, [&](const QString& src, const Json& payload) {
        if (src == to.peer && !proof)
            proof = proofFor(payload, from, to, secret, nonce);
    });
    peer.sendNote(to.peer, challengeFrom(from, to, secret, &nonce));
    if (!waitUntil([&] { return proof.has_value(); }, std::chrono::seconds(10)))
        return false;
    peer.sendNote(to.peer, *proof);
    return true;
}

// Through a raw client registered as `from.peer`.
inline bool prove(RawSignalingClient& client, const Who& from, const Who& to, const QByteArray& secret)
{
    QByteArray nonce;
    std::optional<Json> proof;
    QObject context;
    QObject::connect(&client, &RawSignalingClient::received, &context, [&](const Json& frame) {
        if (frame.value("type", std::string()) == "OFFER" && !proof)
            proof = proofFor(frame.value("payload", Json()), from, to, secret, nonce);
    });
    const auto note = [&](Json payload) {
        client.send(Json {
            { "type", "OFFER" }, { "dst", to.peer.toStdString() }, { "payload", std::move(payload) } });
    };
    note(challengeFrom(from, to, secret, &nonce));
    if (!waitUntil([&] { return proof.has_value(); }, std::chrono::seconds(10)))
        return false;
    note(*proof);
    return true;
}

// As the server itself, to its client `index`, on behalf of `from.peer`.
inline bool prove(
    ScriptedSignalingServer& server, int index, const Who& from, const Who& to, const QByteArray& secret)
{
    QByteArray nonce;
    const qsizetype seen = server.jsonFrames(index).size();
    const auto note = [&](Json payload) {
        server.sendJson(index,
            Json {
                { "type", "OFFER" }, { "src", from.peer.toStdString() }, { "payload", std::move(payload) } });
    };
    note(challengeFrom(from, to, secret, &nonce));
    std::optional<Json> proof;
    const bool answered = waitUntil(
        [&] {
            const QList<Json> frames = server.jsonFrames(index);
            for (qsizetype i = seen; i < frames.size() && !proof; ++i)
                if (frames[i].value("type", std::string()) == "OFFER")
                    proof = proofFor(frames[i].value("payload", Json()), from, to, secret, nonce);
            return proof.has_value();
        },
        std::chrono::seconds(10));
    if (!answered)
        return false;
    note(*proof);
    return true;
}

} // namespace challenge_steps
