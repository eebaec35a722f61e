#pragma once

#include "base/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The three notes two paired devices trade through the signalling server before either sends
// an offer, an answer or a candidate, so that nothing revealing an address goes to a peer id
// before the one holding it proved the pair secret for this very sync. Each travels as the
// payload of an OFFER that builds nothing, as the dial request does, and carries fixed-size
// fields only.
//
//   challenge          asker -> asked   a fresh nonce, and a tag under the pair secret
//   challenge_answer   asked -> asker   the asker's nonce back, a fresh nonce, whether the
//                                       asked device syncs now, and its proof
//   challenge_proof    asker -> asked   the asked device's nonce back, and the asker's proof
//   challenge_left     asker -> asked   the registration the asker proved itself from is being
//                                       left: nothing more is to go there (the server keeps what
//                                       comes for an id nobody holds for its next holder)
//
// Every HMAC-SHA256 is keyed with the pair secret and covers a label of its own, both device
// ids and both peer ids (sender first), so a note proves one direction between two
// registrations and is good for nothing else. The tag lets the asked device find which pairing
// a challenge belongs to without any id in the clear; a captured challenge can be sent again,
// but only the answer's fresh nonce, proven back, opens the way for an offer, and each nonce
// is taken once.
namespace challenge_messages {

inline constexpr int kNonceBytes = 16;
inline constexpr int kProofBytes = 32;
inline constexpr const char* kChallengeType = "challenge";
inline constexpr const char* kAnswerType = "challenge_answer";
inline constexpr const char* kProofType = "challenge_proof";
inline constexpr const char* kLeftType = "challenge_left";
// What an answer says of its sender: it syncs now, it does not, or it holds no pairing the
// challenge's tag matches (the two hold different secrets, or it is not the device at all). The
// last proves nothing and carries no proof worth checking: the asker stops waiting for that id
// and takes it as no answer, since anyone holding the id may say the same.
inline constexpr const char* kSyncState = "sync";
inline constexpr const char* kPausedState = "paused";
inline constexpr const char* kUnknownState = "unknown";

// Who proves to whom, as both ends name them: the sender's device id and the peer id it sent
// from, the receiver's device id and the peer id the note was addressed to.
struct Ends {
    QString fromDevice;
    QString toDevice;
    QString fromPeer;
    QString toPeer;
};

struct Challenge {
    QByteArray nonce;
    QByteArray tag;

    Json toPayload() const;
    static std::optional<Challenge> fromPayload(const Json& payload);
    static QByteArray tagOf(const QByteArray& secret, const Ends& ends, const QByteArray& nonce);
};

struct Answer {
    enum class State { sync, paused, unknown };

    // The challenge's nonce, echoed.
    QByteArray challenge;
    QByteArray nonce;
    // "paused": the sender's sync behaviour is "none".
    State state = State::sync;
    QByteArray proof;

    Json toPayload() const;
    static std::optional<Answer> fromPayload(const Json& payload);
    static QByteArray proofOf(const QByteArray& secret, const Ends& ends, const QByteArray& challenge,
        const QByteArray& nonce, State state);
    // The answer of a device whose pairings none matches the challenge.
    static Answer unknown(const QByteArray& challenge);
};

struct Proof {
    // The answer's nonce, echoed.
    QByteArray answer;
    QByteArray proof;

    Json toPayload() const;
    static std::optional<Proof> fromPayload(const Json& payload);
    static QByteArray proofOf(
        const QByteArray& secret, const Ends& ends, const QByteArray& answer, const QByteArray& challenge);
};

// The note a registration sends, as it is left, to where it proved itself; it carries nothing
// but its type (the server names its source, which only the holder of that id can send from).
Json leftPayload();
bool isLeft(const Json& payload);

// A fresh nonce from the secure random source.
QByteArray freshNonce();
// Compares two MACs in constant time; false for any size but kProofBytes.
bool sameProof(const QByteArray& a, const QByteArray& b);
// The payload's "type" when it names one of the three notes of the proof, read only as far as
// that.
std::optional<QString> noteType(const Json& payload);

} // namespace challenge_messages
