#include "receive_bin_sync_hold.h"

#include <cstring>
#include <thread>

namespace {

constexpr const char* kStatesCategory = "GST_STATES";

bool atNull(GstElement* element)
{
    GST_OBJECT_LOCK(element);
    const bool down = GST_STATE(element) == GST_STATE_NULL
        && (GST_STATE_NEXT(element) == GST_STATE_VOID_PENDING || GST_STATE_NEXT(element) == GST_STATE_NULL);
    GST_OBJECT_UNLOCK(element);
    return down;
}

// The parent is on its way to NULL and has taken every child but `held` there.
bool parentDownBut(GstElement* parent, GstElement* held)
{
    GST_OBJECT_LOCK(parent);
    const bool goingToNull = GST_STATE_NEXT(parent) == GST_STATE_NULL || GST_STATE(parent) == GST_STATE_NULL;
    GST_OBJECT_UNLOCK(parent);
    if (!goingToNull)
        return false;
    bool down = true;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(parent));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto* child = GST_ELEMENT(g_value_get_object(&item));
            if (child != held && !atNull(child))
                down = false;
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            down = true;
            break;
        default:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return down;
}

} // namespace

ReceiveBinSyncHold::ReceiveBinSyncHold(std::chrono::milliseconds holdLimit)
    : holdLimit_(holdLimit)
{
    // The states category at DEBUG says a lot; none of it goes to the terminal meanwhile.
    removedDefaultLog_ = gst_debug_remove_log_function(gst_debug_log_default) > 0;
    gst_debug_add_log_function(&ReceiveBinSyncHold::onLog, this, nullptr);
    gst_debug_set_threshold_for_name(kStatesCategory, GST_LEVEL_DEBUG);
}

ReceiveBinSyncHold::~ReceiveBinSyncHold()
{
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }
    gst_debug_unset_threshold_for_name(kStatesCategory);
    // Waits for a hold still running, which ends by itself within its limit: the log function's
    // data is this object, and the hook may not be taken away under a call still in it.
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !holding_; });
    }
    gst_debug_remove_log_function(&ReceiveBinSyncHold::onLog);
    if (removedDefaultLog_)
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
}

void ReceiveBinSyncHold::arm()
{
    std::lock_guard lock(mutex_);
    armed_ = true;
    released_ = false;
    caughtTheWayDown_ = false;
}

bool ReceiveBinSyncHold::holding()
{
    std::lock_guard lock(mutex_);
    return holding_;
}

bool ReceiveBinSyncHold::released()
{
    std::lock_guard lock(mutex_);
    return released_;
}

bool ReceiveBinSyncHold::caughtTheWayDown()
{
    std::lock_guard lock(mutex_);
    return caughtTheWayDown_;
}

void ReceiveBinSyncHold::onLog(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*,
    gint, GObject* object, GstDebugMessage* message, gpointer data)
{
    if (level != GST_LEVEL_DEBUG || !object || !GST_IS_ELEMENT(object)
        || std::strcmp(gst_debug_category_get_name(category), kStatesCategory) != 0
        || std::strcmp(G_OBJECT_TYPE_NAME(object), "TransportReceiveBin") != 0)
        return;
    // A bin just built is still at NULL; one raised again later is not what is held.
    const gchar* text = gst_debug_message_get(message);
    if (!text || !g_str_has_prefix(text, "syncing state (NULL)"))
        return;
    static_cast<ReceiveBinSyncHold*>(data)->hold(GST_ELEMENT(object));
}

void ReceiveBinSyncHold::hold(GstElement* bin)
{
    {
        std::lock_guard lock(mutex_);
        if (!armed_)
            return;
        armed_ = false;
        holding_ = true;
    }
    changed_.notify_all();
    auto* parent = GST_ELEMENT(gst_object_get_parent(GST_OBJECT(bin)));
    const auto deadline = std::chrono::steady_clock::now() + holdLimit_;
    bool caught = false;
    while (parent && !(caught = parentDownBut(parent, bin)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (parent)
        gst_object_unref(parent);
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
        released_ = true;
        caughtTheWayDown_ = caught;
    }
    changed_.notify_all();
}
