#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>

namespace peer_rtc {

// The GStreamer side of the WebRTC connections, set up once per process on first use.
class GstRuntime {
public:
    // Initialises GStreamer and checks that the elements a peer connection needs are installed.
    // None when everything is there, else why not (the same text on every later call).
    static std::optional<QString> ensure();

    // The boxed type of webrtcbin's session descriptions, looked up by name: the WebRTC plugin
    // library that defines it has no development package of its own here. Valid after ensure()
    // succeeded.
    static std::size_t sessionDescriptionType();

    // Lets GStreamer's idle pool threads go, those its pipelines' tasks and teardowns ran on:
    // each ends moments later instead of waiting seconds for more work. Meant for when no
    // pipeline runs any more: GStreamer's clean-up waits for every task of its pools, so it runs
    // on a thread of its own and is waited for at most `limit`. False when some task still ran
    // then (the clean-up goes on by itself, a later call waits for that one, and until it ends no
    // pipeline can start), or when no time was left to start one.
    static bool endIdleThreads(std::chrono::milliseconds limit);
};

} // namespace peer_rtc
