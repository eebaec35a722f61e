#include "peer_rtc/gst/ice_receive_buffers.h"

#include <gio/gio.h>
#include <gio/gnetworking.h>
#include <gst/gst.h>
#include <nice/agent.h>

namespace peer_rtc {

namespace {

// Runs on the agent's own thread, outside its lock.
void onSelectedPair(NiceAgent* agent, guint stream, guint component, NiceCandidate*, NiceCandidate*, gpointer)
{
    // A relayed or TCP pair has no datagram socket of its own to widen.
    GSocket* socket = nice_agent_get_selected_socket(agent, stream, component);
    if (!socket)
        return;
    GError* error = nullptr;
    // A refusal leaves the system's default in place: the channel still works, only with more
    // retransmissions under load, so there is nothing to tell the user.
    if (!g_socket_set_option(
            socket, SOL_SOCKET, SO_RCVBUF, IceReceiveBuffers::kIceReceiveBufferBytes, &error))
        g_clear_error(&error);
    g_object_unref(socket);
}

} // namespace

void IceReceiveBuffers::widenFor(GstElement* webrtc)
{
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    // Only the libnice implementation has an agent of this kind behind it.
    GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent");
    if (property && g_type_is_a(property->value_type, NICE_TYPE_AGENT)) {
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // No data of ours rides on the handler, so it may live as long as the agent.
            g_signal_connect(agent, "new-selected-pair-full", G_CALLBACK(onSelectedPair), nullptr);
            g_object_unref(agent);
        }
    }
    g_object_unref(ice);
}

} // namespace peer_rtc
