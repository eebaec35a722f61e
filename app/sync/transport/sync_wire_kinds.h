#pragma once

#include "base/json.h"
#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "sync/transport/vector_summary_entry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The kinds of message a sync connection carries. Each is an immutable value whose JSON form
// has "type" first and then every field, defaults included, in the order declared here. The
// defaults are what a peer means by leaving a key out or sending null.

namespace sync_wire_defaults {
inline QString policy()
{
    return QStringLiteral("merge");
}
inline QString fromDevice()
{
    return QStringLiteral("对端设备");
}
inline QString killerData()
{
    return QStringLiteral("[]");
}
inline QString backupFileName()
{
    return QStringLiteral("backup.db");
}
} // namespace sync_wire_defaults

// This device's default sync behaviour, offered to the peer before anything is exchanged.
struct PolicyOfferMessage {
    static constexpr const char* kType = "policy_offer";
    // The most entries of "knows" read from a peer; no build names more than a few.
    static constexpr qsizetype kMaxKnown = 16;
    // A SyncPolicy name; any other text is passed on and counts as merge where it is used.
    QString policy = sync_wire_defaults::policy();
    // The sender's device name (not its id: that comes from the connection).
    QString fromDevice = sync_wire_defaults::fromDevice();
    // The message kinds beyond the first fourteen that the sender reads ("merged", "asking"). An
    // earlier build sends none and reads none of them: a kind it does not know fails its sync,
    // so those kinds go only to a peer that named them here. Earlier builds ignore the key.
    QStringList knows;
    Json toJson() const;
};

// The deciding device's choice for this sync, from the decider's point of view.
struct PolicyMessage {
    static constexpr const char* kType = "policy";
    QString policy = sync_wire_defaults::policy();
    QString fromDevice = sync_wire_defaults::fromDevice();
    Json toJson() const;
};

// The sender's deletion log, as its JSON list text.
struct KillerFileMessage {
    static constexpr const char* kType = "killer";
    QString data = sync_wire_defaults::killerData();
    Json toJson() const;
};

// One base64 chunk of a database snapshot offered for a merge; "last" closes the run.
struct SnapshotExchangeMessage {
    static constexpr const char* kType = "snapshot_exchange";
    QString fromDevice = sync_wire_defaults::fromDevice();
    QString data;
    bool last = true;
    Json toJson() const;
};

// One base64 chunk of a database that replaces the receiver's; "last" closes the run.
struct OverwriteSnapshotMessage {
    static constexpr const char* kType = "overwrite";
    QString fromDevice = sync_wire_defaults::fromDevice();
    QString data;
    bool last = true;
    Json toJson() const;
};

struct SettingsMessage {
    static constexpr const char* kType = "settings";
    QList<ConversationSettings> settings;
    Json toJson() const;
};

struct ConversationsMessage {
    static constexpr const char* kType = "conversations";
    QList<Conversation> conversations;
    Json toJson() const;
};

// One whole backup file in base64; "last" is read and kept but means nothing here.
struct BackupsMessage {
    static constexpr const char* kType = "backups";
    QString fromDevice = sync_wire_defaults::fromDevice();
    QString fileName = sync_wire_defaults::backupFileName();
    QString data;
    bool last = true;
    Json toJson() const;
};

struct SummariesMessage {
    static constexpr const char* kType = "summaries";
    QList<SessionSummary> summaries;
    bool last = true;
    Json toJson() const;
};

struct MemoriesMessage {
    static constexpr const char* kType = "memories";
    QList<ImportantMemory> memories;
    bool last = true;
    Json toJson() const;
};

struct ViewsMessage {
    static constexpr const char* kType = "views";
    QList<CompactionView> views;
    bool last = true;
    Json toJson() const;
};

struct DeltaMessage {
    static constexpr const char* kType = "delta";
    QList<ChatMessage> messages;
    bool last = true;
    Json toJson() const;
};

// The peer's version vectors of its messages; accepted and ignored.
struct VectorSummaryMessage {
    static constexpr const char* kType = "summary";
    QList<VectorSummaryEntry> entries;
    bool last = true;
    Json toJson() const;
};

// The receiver of a merge's snapshot answers its sender: without "error" the snapshot is merged
// here, with it the merge failed and the text says why (held to a message's length where it is
// read). Only the sender's word that it merged ours lets a merge be reported as done on both.
struct MergedMessage {
    static constexpr const char* kType = "merged";
    std::optional<QString> error;
    Json toJson() const;
};

// The deciding device tells the other that it is asking its user how to sync ("question"
// "policy"), so the other says what it waits for instead of only "syncing"; during a merge
// either side says so of its question about differing conversation settings ("settings").
// "seconds" is how long the question waits at most, after which "fallback" (a SyncPolicy name,
// seen from the asker: "localWins" keeps its own settings) is taken.
struct AskingMessage {
    static constexpr const char* kType = "asking";
    QString question = QStringLiteral("policy");
    QString fromDevice = sync_wire_defaults::fromDevice();
    int seconds = 180;
    QString fallback = sync_wire_defaults::policy();
    Json toJson() const;
};

// The end of a peer's sync. Sent by the receiver of an overwrite as its answer to the sender:
// without "error" the data is in place; with it, the overwrite failed and the text says why
// (held to a message's length where it is read). Without an error its JSON form is the "type"
// key alone, as earlier builds send and read it; they ignore the error.
struct ByeMessage {
    static constexpr const char* kType = "bye";
    std::optional<QString> error;
    Json toJson() const;
};
