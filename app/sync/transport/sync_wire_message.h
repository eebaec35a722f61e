#pragma once

#include "base/json.h"
#include "sync/transport/sync_wire_kinds.h"

#include <QString>

#include <utility>
#include <variant>

// One message of a sync connection, keyed by "type" on the wire: one of the fourteen kinds every
// build reads, or one of the later ones ("merged", "asking") sent only to a peer that names them
// in its offer.
class SyncWireMessage {
public:
    using Kind = std::variant<PolicyOfferMessage, PolicyMessage, KillerFileMessage, SnapshotExchangeMessage,
        OverwriteSnapshotMessage, SettingsMessage, ConversationsMessage, BackupsMessage, SummariesMessage,
        MemoriesMessage, ViewsMessage, DeltaMessage, VectorSummaryMessage, ByeMessage, MergedMessage,
        AskingMessage>;

    template <class T>
    requires std::is_constructible_v<Kind, T> SyncWireMessage(T message)
        : kind_(std::move(message))
    {
    }

    // Reads a received map. Throws SyncWireError: a type error when "type" is missing or not
    // text, or a field holds the wrong kind of value (a required list included); a format
    // error "Unknown sync wire type: <type>" for a kind it does not know. A record that its
    // own reader refuses fails the whole message with that reader's error. Unknown keys are
    // ignored; a missing or null field takes its default.
    static SyncWireMessage parse(const Json& map);

    // The JSON map: "type" first, then every field.
    Json toJson() const;
    // The "type" text of this message's kind.
    QString type() const;

    const Kind& kind() const { return kind_; }
    template <class T> bool is() const { return std::holds_alternative<T>(kind_); }
    // The message as that kind, or null.
    template <class T> const T* as() const { return std::get_if<T>(&kind_); }

private:
    Kind kind_;
};
