#pragma once

#include <chrono>

namespace peer_rtc {

// Closed peer connections end in the background, on the WebRTC stack's own threads.
class PipelineTeardown {
public:
    // Waits until every ending started in this process has finished, at most `limit`; false
    // when some still run. True at once when no connection was ever made. For tests and for
    // the end of the process.
    static bool waitForAll(std::chrono::milliseconds limit);

    // For the end of the process: closes every peer connection still open (whoever holds it),
    // waits as waitForAll does, and then ends the WebRTC stack's idle threads, so nothing of a
    // connection still runs once main returns; all of it within `limit`. False when some
    // pipeline had not ended, or some thread of the WebRTC stack was still busy, by then.
    static bool finishAll(std::chrono::milliseconds limit);
};

} // namespace peer_rtc
