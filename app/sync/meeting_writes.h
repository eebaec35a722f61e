#pragma once

#include "base/keyed_turns.h"

#include <chrono>

class SecretStore;

// The writers of the meeting records kept in one secret store, one after another in the order of
// the calls. Each reads what is stored, changes its part and writes the whole back, all inside
// its job, and a keychain answers a write only later; two writers that overlapped, or a job
// handed a record read before its turn, would write back what another had not stored yet, and
// one change would be lost (a "stale" mark among them, which leaves the device unreachable until
// it dials). So a job takes what to change (MeetingBook::update), never a finished record. A job
// that fails gives its error to its own caller only; the next starts as usual. UI thread only; a
// job must not queue another job of its store and await it.
class MeetingWrites : public KeyedTurns<const SecretStore*, MeetingWrites> {
public:
    // A job reads and writes a few secret-store entries, a keychain answering each within 5
    // seconds or failing; a caller whose job takes longer stops waiting, while the next writer
    // waits on for the job's own end (it could still write back what it read).
    static constexpr std::chrono::seconds kTurnLimit { 60 };
};
