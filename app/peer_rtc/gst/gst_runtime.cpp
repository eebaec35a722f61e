#include "peer_rtc/gst/gst_runtime.h"

#include <gst/gst.h>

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

void GstRuntime::endIdleThreads()
{
    if (!gst_is_initialized())
        return;
    // A pool thread that is left without work from now on ends instead of waiting for more: the
    // process is ending, and a new one is made when work comes after all (a test that goes on).
    g_thread_pool_set_max_unused_threads(0);
    // Replaces the streaming threads' pool with a fresh one once every task in it has ended, and
    // lets the old pool's threads go.
    gst_task_cleanup_all();
    g_thread_pool_stop_unused_threads();
}

} // namespace peer_rtc
