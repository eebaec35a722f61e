#include "data/deletion_log/tombstone_handoff.h"

#include "core/sql_executor.h"

#include <QDebug>

#include <stdexcept>

TombstoneHandoff::Ticket TombstoneHandoff::open()
{
    const std::lock_guard lock(mutex_);
    const Ticket ticket = ++last_;
    running_.insert(ticket);
    return ticket;
}

void TombstoneHandoff::begin(SqlExecutor& sql)
{
    sql.execute(QStringLiteral("BEGIN IMMEDIATE"));
}

void TombstoneHandoff::commitPlain(SqlExecutor& sql)
{
    sql.execute(QStringLiteral("COMMIT"));
}

void TombstoneHandoff::rollBack(SqlExecutor& sql)
{
    if (!sql.inTransaction())
        return;
    try {
        sql.execute(QStringLiteral("ROLLBACK"));
    } catch (const std::exception& e) {
        // The job's own failure is the one reported; the connection ends the transaction anyway.
        qWarning() << "Could not roll back a deletion:" << e.what();
    }
}

void TombstoneHandoff::commit(Ticket ticket, SqlExecutor& sql, std::vector<HeldTombstones::Held> tombstones)
{
    // Held across the commit: the quit either waits for it and finds the tombstones, or has
    // given it up before, and it does not commit.
    const std::lock_guard lock(mutex_);
    if (givenUp_.count(ticket) > 0)
        throw std::runtime_error("The app is quitting; the deletion was not made.");
    commitPlain(sql);
    // Before the next job can look at the room: it counts these until the log holds them.
    room_.reserve(tombstones);
    running_.erase(ticket);
    committed_[ticket] = std::move(tombstones);
    settled_.notify_all();
}

void TombstoneHandoff::abandon(Ticket ticket)
{
    const std::lock_guard lock(mutex_);
    running_.erase(ticket);
    givenUp_.erase(ticket);
    settled_.notify_all();
}

std::vector<HeldTombstones::Held> TombstoneHandoff::take(Ticket ticket)
{
    const std::lock_guard lock(mutex_);
    running_.erase(ticket);
    givenUp_.erase(ticket);
    const auto found = committed_.find(ticket);
    if (found == committed_.end())
        return {};
    std::vector<HeldTombstones::Held> tombstones = std::move(found->second);
    committed_.erase(found);
    return tombstones;
}

std::vector<HeldTombstones::Held> TombstoneHandoff::takeAll(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, wait, [this] {
        return std::all_of(
            running_.begin(), running_.end(), [this](Ticket t) { return givenUp_.count(t) > 0; });
    });
    for (const Ticket ticket : running_)
        givenUp_.insert(ticket);
    std::vector<HeldTombstones::Held> all;
    for (auto& [ticket, tombstones] : committed_)
        all.insert(all.end(), std::make_move_iterator(tombstones.begin()),
            std::make_move_iterator(tombstones.end()));
    committed_.clear();
    return all;
}

int TombstoneHandoff::running() const
{
    const std::lock_guard lock(mutex_);
    return int(running_.size());
}
