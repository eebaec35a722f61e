#pragma once

#include <QString>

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
    // each ends moments later instead of waiting seconds for more work. Only once no pipeline
    // runs: it waits for every running task.
    static void endIdleThreads();
};

} // namespace peer_rtc
