#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// A task on GStreamer's default task pool that holds its pool thread, as a library's streaming
// task that never ends would, until it is let go or `limit` has passed. GStreamer must be running.
class HeldPoolTask {
public:
    explicit HeldPoolTask(std::chrono::milliseconds limit);
    // Lets the task go and waits for it to end.
    ~HeldPoolTask();
    HeldPoolTask(const HeldPoolTask&) = delete;
    HeldPoolTask& operator=(const HeldPoolTask&) = delete;

    // The task is running on its pool thread.
    bool started();
    void letGo();

private:
    static void run(gpointer data);

    const std::chrono::steady_clock::time_point deadline_;
    GRecMutex lock_;
    GstTask* task_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool letGo_ = false;
};
