#pragma once

#include "sync/replay_result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <stdexcept>

class ConversationStore;
class ImportantMemoryStore;
class KillerFile;
class MessageStore;

// The deletion log's list grew or shrank while a replay walked it.
class ReplayInterruptedError : public std::runtime_error {
public:
    ReplayInterruptedError()
        : std::runtime_error("Concurrent modification during iteration: the deletion log changed its length")
    {
    }
};

// Applies a deletion log to the stores, so what was deleted on any device is gone here too.
// Deletions go through the stores' ordinary deletes, which record their tombstones again with
// the times they carry: replaying the live log leaves it, and its saved text, as it was.
class KillerReplayService {
public:
    // Without `memories`, a conversation that stays keeps its memory points whatever the
    // tombstone saw of them.
    KillerReplayService(std::shared_ptr<ConversationStore> conversations,
        std::shared_ptr<MessageStore> messages, std::shared_ptr<ImportantMemoryStore> memories = {});

    // Applies `log`'s message tombstones, then its conversation tombstones in list order (a
    // conversation is judged by what it holds once every recall is in), a few hundred to a
    // job of its store however long the log (a conversation that stays takes one more of the message
    // and memory stores each for what was seen of it); messages and memory points are marked deleted in the
    // name of `deviceId`. A tombstone takes only what its deletion had seen: a conversation goes whole only
    // when the tombstone covers every row it owns; one with anything newer in it stays with that, and what
    // the tombstone covered of it goes on its own (messages and memory points marked deleted, summary,
    // settings and compaction view removed). One of an older build, without a sight, spares a conversation
    // created or brought back after its time. `log` is usually the live log of the deletion-log store and
    // must outlive the replay. A record that fails counts as skipped; a log whose length changes during the
    // walk ends it with ReplayInterruptedError.
    QCoro::Task<ReplayResult> replay(const KillerFile* log, QString deviceId);

private:
    std::shared_ptr<ConversationStore> conversations_;
    std::shared_ptr<MessageStore> messages_;
    std::shared_ptr<ImportantMemoryStore> memories_;
};
