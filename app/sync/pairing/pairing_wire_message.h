#pragma once

#include "base/json.h"
#include "sync/pairing/peer_info.h"

#include <QByteArray>
#include <QString>

#include <variant>

// The messages of the pairing data channel, each a JSON object with "type" first.

// Sent first, as soon as the channel is open: the sender's nonce, committed to before either
// side shows its own.
struct CommitMessage {
    // 32 bytes (PairSecret::commitment), sent in standard base64 under "pairCommit".
    QByteArray pairCommit;

    Json toJson() const;
};

// The sender introduces itself and brings its half of the pair secret. Sent once the other
// side's commitment has come; its nonce must match that commitment.
struct HelloMessage {
    PeerInfo peer;
    // 32 random bytes, sent in standard base64 under "pairNonce".
    QByteArray pairNonce;
    // The sender tells its meeting id only after both confirmations crossed, in a second
    // confirmation ("meetsAfterConfirm": true). Earlier builds send none and read past it.
    bool meetsAfterConfirm = false;

    static constexpr int kNonceBytes = 32;
    static constexpr int kMaxFieldLength = 64;

    Json toJson() const;
};

// The sender's user accepted the pairing. Sent again, once both confirmations crossed, by a
// build whose hello said so, with where it will be reached for sync; earlier builds put that in
// their only confirmation, or nothing, and read past a second one.
struct ConfirmMessage {
    // Empty, or 32 lower-case hexadecimal digits under "meetingId".
    QString meetingId;

    Json toJson() const;
};

// The sender's user refused; the reason is shown on the other side.
struct RejectMessage {
    QString reason;

    static QString defaultReason() { return QStringLiteral("对端拒绝了配对"); }

    Json toJson() const;
};

using PairingWireMessage = std::variant<CommitMessage, HelloMessage, ConfirmMessage, RejectMessage>;

namespace PairingWire {

// Reads one message; throws PairingFormatError for an unknown type and for a hello whose device
// id or name is not 1 to 64 characters or whose nonce is not 32 bytes of standard base64, and
// for a commitment that is not 32 bytes of standard base64, and for a confirmation whose
// "meetingId" is neither absent, null nor a meeting id.
PairingWireMessage parse(const Json& json);
Json toJson(const PairingWireMessage& message);

} // namespace PairingWire
