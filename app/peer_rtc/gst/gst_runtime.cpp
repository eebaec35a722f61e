#include "peer_rtc/gst/gst_runtime.h"

#include <QtGlobal>

#include <gst/gst.h>

#include <condition_variable>
#include <mutex>

namespace peer_rtc {

namespace {

struct RuntimeState {
    std::optional<QString> failure;
    GType descriptionType = 0;
};

RuntimeState setUp()
{
    RuntimeState state;
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        state.failure = QStringLiteral("WebRTC is not available: GStreamer did not start (%1)")
                            .arg(QString::fromUtf8(error ? error->message : "unknown error"));
        g_clear_error(&error);
        return state;
    }
    // webrtcbin itself and what it builds inside: ICE, DTLS and SCTP.
    for (const char* name :
        { "webrtcbin", "nicesrc", "nicesink", "dtlsdec", "dtlsenc", "sctpdec", "sctpenc" }) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) {
            state.failure = QStringLiteral("WebRTC is not available: the GStreamer element %1 is missing")
                                .arg(QString::fromLatin1(name));
            return state;
        }
        gst_object_unref(factory);
    }
    // Loading webrtcbin's class registers the description type that its properties carry.
    GstElementFactory* factory = gst_element_factory_find("webrtcbin");
    GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory));
    gst_object_unref(factory);
    if (loaded) {
        g_type_class_unref(
            g_type_class_ref(gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded))));
        gst_object_unref(loaded);
    }
    state.descriptionType = g_type_from_name("GstWebRTCSessionDescription");
    if (!state.descriptionType)
        state.failure
            = QStringLiteral("WebRTC is not available: webrtcbin did not register its description type");
    return state;
}

// GStreamer's clean-up of its idle threads, on a thread of its own: it waits for every task
// of GStreamer's pools, and a library's thread can hold one for good.
struct IdleThreadsEnd {
    std::mutex mutex;
    std::condition_variable ended;
    // A clean-up was started and has not ended yet.
    bool running = false;
};

// Never freed: a clean-up still waiting when main returns may end while the exit handlers run.
IdleThreadsEnd& idleThreadsEnd()
{
    static auto* end = new IdleThreadsEnd;
    return *end;
}

gpointer runIdleThreadsEnd(gpointer data)
{
    auto* end = static_cast<IdleThreadsEnd*>(data);
    // A pool thread that is left without work from now on ends instead of waiting for more: the
    // process is ending. While this clean-up waits for a task that does not end, GStreamer makes no
    // new task (it holds the lock of its task pools): a program that goes on after a false answer
    // starts no pipeline until the clean-up has ended.
    g_thread_pool_set_max_unused_threads(0);
    // Replaces the streaming threads' pool with a fresh one once every task in it has ended, and
    // lets the old pool's threads go.
    gst_task_cleanup_all();
    g_thread_pool_stop_unused_threads();
    std::lock_guard lock(end->mutex);
    end->running = false;
    end->ended.notify_all();
    return nullptr;
}

const RuntimeState& runtime()
{
    static std::once_flag once;
    static RuntimeState state;
    std::call_once(once, [] { state = setUp(); });
    return state;
}

} // namespace

std::optional<QString> GstRuntime::ensure()
{
    return runtime().failure;
}

std::size_t GstRuntime::sessionDescriptionType()
{
    return runtime().descriptionType;
}

bool GstRuntime::endIdleThreads(std::chrono::milliseconds limit)
{
    if (!gst_is_initialized())
        return true;
    IdleThreadsEnd& end = idleThreadsEnd();
    std::unique_lock lock(end.mutex);
    // No time left to wait in: no clean-up is started that nobody would wait for, to run on while
    // the process ends.
    if (!end.running && limit <= std::chrono::milliseconds(0))
        return false;
    if (!end.running) {
        GError* error = nullptr;
        GThread* thread = g_thread_try_new("gst-idle-end", runIdleThreadsEnd, &end, &error);
        if (!thread) {
            qWarning(
                "GStreamer's idle threads are left as they are: %s", error ? error->message : "no thread");
            g_clear_error(&error);
            return false;
        }
        end.running = true;
        g_thread_unref(thread);
    }
    return end.ended.wait_for(lock, limit, [&end] { return !end.running; });
}

} // namespace peer_rtc
