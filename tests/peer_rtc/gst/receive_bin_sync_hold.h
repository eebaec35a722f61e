#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds webrtcbin's operation thread where a preemption would: between the read of its parent's
// state and the set of its own, as a transport receive bin that webrtcbin just built is raised to
// the state of webrtcbin. GStreamer's debug log reports "syncing state" for the bin exactly there.
// Once armed, the first new receive bin's report holds that thread until webrtcbin is on its way
// to NULL and every other child of webrtcbin is down (what a teardown that falls in the gap
// does), or until `holdLimit`. One at a time in the process; GStreamer must be running.
class ReceiveBinSyncHold {
public:
    explicit ReceiveBinSyncHold(std::chrono::milliseconds holdLimit = std::chrono::seconds(15));
    ~ReceiveBinSyncHold();
    ReceiveBinSyncHold(const ReceiveBinSyncHold&) = delete;
    ReceiveBinSyncHold& operator=(const ReceiveBinSyncHold&) = delete;

    // The next receive bin's report is held.
    void arm();
    // A report is being held now.
    bool holding();
    // A report was held and let go again.
    bool released();
    // The last hold was let go because webrtcbin's way down had taken its other children to
    // NULL, not because its time was up: the teardown fell in the gap.
    bool caughtTheWayDown();

private:
    static void onLog(GstDebugCategory* category, GstDebugLevel level, const gchar* file,
        const gchar* function, gint line, GObject* object, GstDebugMessage* message, gpointer data);
    void hold(GstElement* bin);

    std::chrono::milliseconds holdLimit_;
    bool removedDefaultLog_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool holding_ = false;
    bool released_ = false;
    bool caughtTheWayDown_ = false;
};
