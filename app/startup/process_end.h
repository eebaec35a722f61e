#pragma once

#include <QStringList>

#include <chrono>

// The end of the process, run once the event loop has stopped and before main returns: after
// main the C library's exit handlers free what other threads may still be using (the TLS
// library's state among it), so nothing of ours may still run on another thread then. Ends, in
// this order and within one bound:
//   - every wait of ours still pending (ExitWaits): a resumption handed to the event loop runs,
//     a timer, signal or one-shot wait ends without its answer, so no coroutine stays suspended;
//   - every peer connection still open (closed here whoever holds it), every pipeline teardown,
//     and then the WebRTC stack's idle streaming threads, whose clean-up is waited for only as
//     long as the bound leaves (a library's thread may hold it for good);
//   - every background run's work (runInBackground), which cannot be stopped, only waited for;
//   - every archive read-ahead of an import that was never resumed (stopped and joined);
//   - the waits these ends resumed or started, once more.
// The database workers end with their databases, which the application object's end releases
// (AppDatabase) before this runs; the event loop's own timers cannot fire once it has stopped.
namespace ProcessEnd {

// The kinds that were still running at the limit, by name; empty when everything ended.
QStringList finish(std::chrono::milliseconds limit);

} // namespace ProcessEnd
