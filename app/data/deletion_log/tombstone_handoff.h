#pragma once

#include "data/deletion_log/deletion_room.h"
#include "data/deletion_log/held_tombstones.h"
#include "data/deletion_log/killer_record.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

class SqlExecutor;

// Carries the tombstones of a deletion from the database worker, where its rows go, to the
// deletion log, so that the log hears of every deletion that committed: the tombstones are
// written to the database in the deletion's own transaction (HeldTombstones), so that a process
// that dies at any point after the commit still finds them at its next start, and handed over
// here in the same step as the commit, before the deleting coroutine resumes on the window's
// thread. When the app quits before it resumes (the window closed while the job ran), the log
// takes them from here as it saves for the last time (takeAll), after waiting a bounded time for
// the deletions still running; one it stops waiting for rolls back instead of committing, so
// that no deletion commits without its tombstones.
//
// Owner thread: open, take, abandon, takeAll. Worker: commit, abandon.
class TombstoneHandoff {
public:
    using Ticket = quint64;

    // A deletion about to be queued; its job commits through commit() with this ticket.
    Ticket open();

    // Runs `step` on the worker in a transaction of its own: `step` returns the job's result and
    // the tombstones of what it removed. Writes the tombstones into the database in that
    // transaction, commits unless the quit stopped waiting for this deletion (then it throws and
    // everything rolls back), and holds them for `ticket` in the same step. `handoff` may be
    // null (no deletion log): the step is committed and its tombstones dropped.
    template <class Step>
    static auto committed(TombstoneHandoff* handoff, Ticket ticket, SqlExecutor& sql, Step&& step)
    {
        begin(sql);
        try {
            auto outcome = step(sql);
            if (handoff)
                handoff->commit(ticket, sql, HeldTombstones::hold(sql, std::move(outcome.second)));
            else
                commitPlain(sql);
            return std::move(outcome.first);
        } catch (...) {
            rollBack(sql);
            if (handoff)
                handoff->abandon(ticket);
            throw;
        }
    }

    // The tombstones the deletion committed with (and the rows holding them), once; none when
    // it did not commit or the quit took them already.
    std::vector<HeldTombstones::Held> take(Ticket ticket);
    // The deletion ends without committing (its job failed, or never ran).
    void abandon(Ticket ticket);
    // Waits up to `wait` for the deletions still running, then yields the tombstones of every
    // committed one not taken yet; those still running after it will roll back.
    std::vector<HeldTombstones::Held> takeAll(std::chrono::milliseconds wait);

    // Deletions still running; for tests.
    int running() const;

    // The log's room as the deletions' jobs take it; what a deletion commits is reserved in it
    // in the step that commits it.
    DeletionRoom& room() { return room_; }

private:
    void commit(Ticket ticket, SqlExecutor& sql, std::vector<HeldTombstones::Held> tombstones);
    static void begin(SqlExecutor& sql);
    static void commitPlain(SqlExecutor& sql);
    static void rollBack(SqlExecutor& sql);

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    Ticket last_ = 0;
    std::set<Ticket> running_;
    // Running deletions the quit stopped waiting for: they must not commit.
    std::set<Ticket> givenUp_;
    std::map<Ticket, std::vector<HeldTombstones::Held>> committed_;
    DeletionRoom room_;
};
