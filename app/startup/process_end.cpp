#include "startup/process_end.h"

#include "base/background_runs.h"
#include "base/exit_waits.h"
#include "import/zip_read_ahead.h"
#include "peer_rtc/pipeline_teardown.h"
#include "peer_rtc/signaling_link.h"

#include <algorithm>

namespace ProcessEnd {

QStringList finish(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    const auto left = [deadline] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
            std::chrono::milliseconds(0));
    };
    QStringList unfinished;
    // Every wait of ours first: what a resumed coroutine lets go of (a connection, a run) ends below.
    ExitWaits::endAll();
    // A signalling connection's network thread ends within one of its turns.
    peer_rtc::SignalingLink::stopAll();
    if (!peer_rtc::PipelineTeardown::finishAll(left()))
        unfinished << QStringLiteral("peer connections");
    if (!BackgroundRuns::waitForAll(left()))
        unfinished << QStringLiteral("background runs");
    ZipReadAhead::stopAll();
    // And what those ends handed back: the results of the runs, the stopped read-aheads.
    if (ExitWaits::endAll() > 0)
        unfinished << QStringLiteral("waits");
    return unfinished;
}

} // namespace ProcessEnd
