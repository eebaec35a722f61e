#pragma once

#include "core/database.h"
#include "data/deletion_log/killer_record.h"
#include "data/deletion_log/tombstone_handoff.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Runs a deletion's job in one transaction: `step` yields the job's result and the tombstones of
// what it removed, which are written to the database in that transaction and reach the deletion
// log in the step that commits the rows' removal (TombstoneHandoff), also when the app quits
// before this coroutine resumes. Yields the result and the tombstones still to record, with the
// rows holding them (none when the quit saved them already; KillerFileStore::recordHeld takes
// them). Without a handoff (no deletion log) the rows go and their tombstones are dropped.
template <class R, class Step>
QCoro::Task<std::pair<R, std::vector<HeldTombstones::Held>>> removeRecorded(
    std::shared_ptr<Database> db, std::shared_ptr<TombstoneHandoff> handoff, Step step)
{
    const TombstoneHandoff::Ticket ticket = handoff ? handoff->open() : 0;
    auto job = db->run([handoff, ticket, step](SqlExecutor& sql) {
        return TombstoneHandoff::committed(handoff.get(), ticket, sql, step);
    });
    std::optional<R> result;
    try {
        result.emplace(co_await std::move(job));
    } catch (...) {
        // A job that never ran (the database closed) ends here.
        if (handoff)
            handoff->abandon(ticket);
        throw;
    }
    std::vector<HeldTombstones::Held> tombstones
        = handoff ? handoff->take(ticket) : std::vector<HeldTombstones::Held>();
    co_return std::make_pair(std::move(*result), std::move(tombstones));
}
