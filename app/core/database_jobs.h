#pragma once

#include <chrono>

// Database jobs whose result has not reached its awaiting coroutine yet, across every open
// database, and turns of the whole-database lock not yet handed to their job. A job counts from
// the moment it is queued for a worker until its result has been handed back on the owner's
// thread (or dropped with the database).
namespace DatabaseJobs {

// Held by each queued job and by each queued result; copies count separately.
class Pending {
public:
    Pending();
    Pending(const Pending&);
    Pending& operator=(const Pending&) = default;
    ~Pending();
};

int pendingCount();

// Runs the calling thread's events until no job is pending or `limit` has passed; true when
// none is pending. Called when the program quits, so a save or a start-up step already queued
// finishes instead of being cut off with the process.
bool settle(std::chrono::milliseconds limit);

} // namespace DatabaseJobs
