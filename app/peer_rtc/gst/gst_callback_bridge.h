#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace peer_rtc {

// Carries GStreamer callbacks, which arrive on GStreamer's own threads, over to the thread of
// one QObject. Shared by that object and every callback registration; once the object detaches
// (before it goes away), callbacks still running or still queued do nothing.
class GstCallbackBridge {
public:
    explicit GstCallbackBridge(QObject* target);

    static std::shared_ptr<GstCallbackBridge> create(QObject* target)
    {
        return std::make_shared<GstCallbackBridge>(target);
    }

    // Runs `call` on the target's thread, in posting order, unless the target has detached or
    // is destroyed before the call's turn comes. Any thread.
    void post(std::function<void()> call);
    // The target's thread: nothing posted afterwards runs, nor anything still queued.
    void detach();

private:
    std::mutex mutex_;
    QObject* target_;
    // Cleared by detach; queued calls look at it on their turn.
    std::shared_ptr<bool> attached_;
};

} // namespace peer_rtc
