#include "peer_rtc/pipeline_teardown.h"

#include "peer_rtc/rtc_backend.h"

namespace peer_rtc {

bool PipelineTeardown::waitForAll(std::chrono::milliseconds limit)
{
    // No module loaded means no connection was ever made, so none is ending.
    RtcBackend* backend = RtcBackend::loaded();
    return !backend || backend->waitForTeardowns(limit);
}

bool PipelineTeardown::finishAll(std::chrono::milliseconds limit)
{
    RtcBackend* backend = RtcBackend::loaded();
    return !backend || backend->finishAll(limit);
}

} // namespace peer_rtc
