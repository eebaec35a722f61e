/*
 * Occupies a GStreamer pool thread: run() reports its start, then blocks until letGo() or the
 * deadline. mutex_ guards both flags and changed_ announces them. The destructor joins before it
 * frees task_ and lock_, which the running task still uses.
 */
#include "held_pool_task.h"

HeldPoolTask::HeldPoolTask(std::chrono::milliseconds limit)
    : deadline_(std::chrono::steady_clock::now() + limit)
{
    g_rec_mutex_init(&lock_);
    task_ = gst_task_new(&HeldPoolTask::run, this, nullptr);
    gst_task_set_lock(task_, &lock_);
    gst_task_start(task_);
}

HeldPoolTask::~HeldPoolTask()
{
    letGo();
    gst_task_join(task_);
    gst_object_unref(task_);
    g_rec_mutex_clear(&lock_);
}

bool HeldPoolTask::started()
{
    std::lock_guard lock(mutex_);
    return started_;
}

void HeldPoolTask::letGo()
{
    // Stopped first, so that the task function is not called again once it returns.
    gst_task_stop(task_);
    {
        std::lock_guard lock(mutex_);
        letGo_ = true;
    }
    changed_.notify_all();
}

void HeldPoolTask::run(gpointer data)
{
    auto* self = static_cast<HeldPoolTask*>(data);
    {
        std::unique_lock lock(self->mutex_);
        self->started_ = true;
        self->changed_.notify_all();
        self->changed_.wait_until(lock, self->deadline_, [self] { return self->letGo_; });
    }
    // When the deadline ends the wait, nobody else has stopped the task, and GStreamer would call
    // run() again.
    gst_task_stop(self->task_);
}
