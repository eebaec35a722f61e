#include "startup/process_end.h"

#include "base/background_runs.h"
#include "import/zip_read_ahead.h"
#include "peer_rtc/pipeline_teardown.h"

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
    if (!peer_rtc::PipelineTeardown::finishAll(left()))
        unfinished << QStringLiteral("peer connections");
    if (!BackgroundRuns::waitForAll(left()))
        unfinished << QStringLiteral("background runs");
    ZipReadAhead::stopAll();
    return unfinished;
}

} // namespace ProcessEnd
