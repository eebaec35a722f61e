/*
 * Runs one WebRTC peer connection on a webrtcbin element and brings its events to the UI thread.
 * Signal handlers copy what GStreamer threads report and post it through the bridge; the posted
 * calls then reach the connection or one of its channels. Offers, answers and descriptions each
 * run as an RtcOperation, which a GstPromise finishes and a coroutine awaits. The shared state
 * outlives the connection for as long as a handler or promise holds it, so close cuts the bridge
 * before it takes anything else apart.
 */
#include "peer_rtc/gst/gst_peer_connection.h"

#include "base/signal_wait.h"
#include "peer_rtc/gst/gst_callback_bridge.h"
#include "peer_rtc/gst/gst_data_channel.h"
#include "peer_rtc/gst/gst_pipeline_teardown.h"
#include "peer_rtc/gst/gst_runtime.h"
#include "peer_rtc/gst/ice_receive_buffers.h"
#include "peer_rtc/gst/rtc_session_description.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <gst/gst.h>
#include <nice/interfaces.h>

#include <mutex>

namespace peer_rtc {

// The callbacks' share: the way to the UI thread, and every handler this connection put on a
// GStreamer object, so that the destructor can take them all off again.
struct RtcConnectionShared {
    std::shared_ptr<GstCallbackBridge> bridge;
    // Only used inside calls the bridge runs, which run only while the owner lives.
    GstPeerConnection* owner = nullptr;
    // Guards `closed`, `handlers` and `early`. GStreamer threads add handlers while the UI thread
    // may be closing.
    std::mutex mutex;
    // Set in the same locked step that takes the handler list away, so no handler can be added to
    // a list nobody will walk again.
    bool closed = false;
    // Each object holds one reference taken when its handler was connected.
    std::vector<std::pair<GObject*, gulong>> handlers;
    // Calls for channels reported before the UI thread adopted them, in order.
    QHash<GObject*, QList<std::function<void(GstDataChannel*)>>> early;

    // The owner's side of the callbacks; UI thread, inside calls the bridge runs.
    void stateReported(RtcPeerConnection::State state) { owner->onStateReported(state); }
    void deliver(GObject* channel, const std::function<void(GstDataChannel*)>& call)
    {
        owner->deliver(channel, call);
    }
    // Takes over the reference that comes with `channel`, since adoptChannel either keeps it or
    // drops it.
    void channelAnnounced(GObject* channel)
    {
        if (GstDataChannel* adopted = owner->adoptChannel(channel))
            Q_EMIT owner->dataChannel(adopted);
    }
    static void report(GstDataChannel* channel, RtcDataChannel::State state) { channel->report(state); }
};

namespace {

using SharedPtr = std::shared_ptr<RtcConnectionShared>;

// Every connection object of the process, open or closed; UI thread only.
QSet<GstPeerConnection*>& liveConnections()
{
    static QSet<GstPeerConnection*> connections;
    return connections;
}

constexpr int kBundlePolicyMaxBundle = 3;

SharedPtr& sharedOf(gpointer data)
{
    return *static_cast<SharedPtr*>(data);
}

// GLib calls this when it frees the handler's closure, which ends that handler's hold on the
// share.
void deleteShared(gpointer data, GClosure*)
{
    delete static_cast<SharedPtr*>(data);
}

// Connects a handler that keeps the share alive; the caller holds shared.mutex or is the only
// thread that can reach the object yet.
void connectLocked(const SharedPtr& shared, gpointer instance, const char* signal, GCallback callback)
{
    // Each handler gets its own heap copy of the shared pointer, freed by deleteShared, so the
    // share is there however late a callback runs.
    const gulong id = g_signal_connect_data(
        instance, signal, callback, new SharedPtr(shared), deleteShared, GConnectFlags(0));
    // Keeps the object alive until close has disconnected the handler; the stored id means nothing
    // without it.
    g_object_ref(instance);
    shared->handlers.emplace_back(G_OBJECT(instance), id);
}

RtcDataChannel::State channelState(int gstState)
{
    // GstWebRTCDataChannelState: connecting 1, open 2, closing 3, closed 4.
    switch (gstState) {
    case 2:
        return RtcDataChannel::State::Open;
    case 3:
        return RtcDataChannel::State::Closing;
    case 4:
        return RtcDataChannel::State::Closed;
    // Connecting, and also any value not listed above.
    default:
        return RtcDataChannel::State::Connecting;
    }
}

RtcPeerConnection::State connectionState(int gstState)
{
    // GstWebRTCPeerConnectionState: new, connecting, connected, disconnected, failed, closed.
    switch (gstState) {
    case 1:
        return RtcPeerConnection::State::Connecting;
    case 2:
        return RtcPeerConnection::State::Connected;
    case 3:
        return RtcPeerConnection::State::Disconnected;
    case 4:
        return RtcPeerConnection::State::Failed;
    case 5:
        return RtcPeerConnection::State::Closed;
    // The value 0, and also any value not listed above.
    default:
        return RtcPeerConnection::State::New;
    }
}

// --- Callbacks on GStreamer threads: copy what they report and hand it to the UI thread.

void onIceCandidate(GstElement*, guint mlineIndex, gchar* candidate, gpointer data)
{
    SharedPtr& shared = sharedOf(data);
    // The bare owner pointer is enough because the bridge runs nothing after detach. The text is
    // copied here, as the string belongs to the signal emission, while the media id is looked up
    // on the UI thread.
    shared->bridge->post([owner = shared->owner, mlineIndex, text = QString::fromUtf8(candidate)] {
        Q_EMIT owner->iceCandidate(int(mlineIndex), owner->mediaId(int(mlineIndex)), text);
    });
}

void onConnectionState(GObject* webrtc, GParamSpec*, gpointer data)
{
    int state = 0;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    SharedPtr& shared = sharedOf(data);
    // Weak, so a queued call does not prolong the life of the share; once that is gone the report
    // is dropped.
    shared->bridge->post([weak = std::weak_ptr(shared), state] {
        if (SharedPtr s = weak.lock())
            s->stateReported(connectionState(state));
    });
}

void deliverToChannel(const SharedPtr& shared, GObject* channel, std::function<void(GstDataChannel*)> call)
{
    // The channel pointer serves deliver purely as a lookup key. The references held for its
    // handlers keep the object alive, and so the key unique, until close, after which the bridge
    // runs nothing.
    shared->bridge->post([weak = std::weak_ptr(shared), channel, call = std::move(call)] {
        if (SharedPtr s = weak.lock())
            s->deliver(channel, call);
    });
}

void onChannelState(GObject* channel, GParamSpec*, gpointer data)
{
    int state = 0;
    g_object_get(channel, "ready-state", &state, nullptr);
    deliverToChannel(sharedOf(data), channel,
        [state](GstDataChannel* c) { RtcConnectionShared::report(c, channelState(state)); });
}

void onChannelText(GObject* channel, gchar* text, gpointer data)
{
    deliverToChannel(sharedOf(data), channel,
        [bytes = QByteArray(text ? text : "")](GstDataChannel* c) { Q_EMIT c->textMessage(bytes); });
}

void onChannelData(GObject* channel, GBytes* data, gpointer user)
{
    gsize size = 0;
    // g_bytes_get_data may return null for empty data; the size is then 0 and the message an empty
    // array.
    const auto* bytes = static_cast<const char*>(data ? g_bytes_get_data(data, &size) : nullptr);
    deliverToChannel(sharedOf(user), channel,
        [copy = QByteArray(bytes, qsizetype(size))](GstDataChannel* c) { Q_EMIT c->binaryMessage(copy); });
}

void onChannelBufferLow(GObject* channel, gpointer data)
{
    deliverToChannel(sharedOf(data), channel, [](GstDataChannel* c) { Q_EMIT c->bufferedAmountLow(); });
}

// Every channel, ours or the other side's, passes here before it carries anything, so no message
// can slip past the handlers.
void onPrepareDataChannel(GstElement*, GObject* channel, gboolean, gpointer data)
{
    SharedPtr& shared = sharedOf(data);
    // Held across the check and the connecting: either close finds these handlers in the list, or
    // this call finds `closed` set and adds none.
    std::lock_guard lock(shared->mutex);
    if (shared->closed)
        return;
    // Each of the four handlers holds its own reference to the channel.
    connectLocked(shared, channel, "notify::ready-state", G_CALLBACK(onChannelState));
    connectLocked(shared, channel, "on-message-string", G_CALLBACK(onChannelText));
    connectLocked(shared, channel, "on-message-data", G_CALLBACK(onChannelData));
    connectLocked(shared, channel, "on-buffered-amount-low", G_CALLBACK(onChannelBufferLow));
}

void onDataChannel(GstElement*, GObject* channel, gpointer data)
{
    SharedPtr& shared = sharedOf(data);
    g_object_ref(channel);
    // Holds the channel while the call is queued. A shared pointer can be copied along with the
    // std::function, and it gives the reference back even when the bridge drops the call.
    std::shared_ptr<GObject> held(channel, g_object_unref);
    shared->bridge->post([weak = std::weak_ptr(shared), held] {
        // A second reference, for adoptChannel to take over; `held` releases its own.
        if (SharedPtr s = weak.lock())
            s->channelAnnounced(G_OBJECT(g_object_ref(held.get())));
    });
}

// What a promise needs to report back. The promise owns it and frees it through
// deletePromiseContext.
struct PromiseContext {
    SharedPtr shared;
    // Weak, so a reply nobody awaits any more is dropped.
    std::weak_ptr<RtcOperation> operation;
    // The reply's field that holds a description, or null.
    const char* field;
};

QString sdpText(const GstSDPMessage* message)
{
    gchar* text = gst_sdp_message_as_text(message);
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

void onPromise(GstPromise* promise, gpointer data)
{
    auto* context = static_cast<PromiseContext*>(data);
    RtcReply reply;
    // The change function runs once the promise is settled, so this does not block; it only tells
    // how the promise ended.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        reply.error = QStringLiteral("The WebRTC operation was interrupted");
    } else if (const GstStructure* answer = gst_promise_get_reply(promise)) {
        // A reply can carry an error or the description asked for. With neither, and no field
        // expected, the reply stays empty, which means success.
        if (gst_structure_has_field(answer, "error")) {
            GError* error = nullptr;
            gst_structure_get(answer, "error", G_TYPE_ERROR, &error, nullptr);
            reply.error = QString::fromUtf8(error ? error->message : "The WebRTC operation failed");
            g_clear_error(&error);
        } else if (context->field) {
            RtcSessionDescription* description = nullptr;
            const GType type = GstRuntime::sessionDescriptionType();
            // gst_structure_get hands out a copy of the boxed value, so it is freed here once its
            // text is taken.
            if (gst_structure_get(answer, context->field, type, &description, nullptr) && description) {
                reply.sdp = sdpText(description->sdp);
                g_boxed_free(type, description);
            } else {
                reply.error = QStringLiteral("webrtcbin made no %1").arg(QString::fromLatin1(context->field));
            }
        }
    } else if (context->field) {
        // A missing reply is fine for setting a description, but a failure when an offer or answer
        // was expected.
        reply.error = QStringLiteral("webrtcbin made no %1").arg(QString::fromLatin1(context->field));
    }
    // Finishes on the UI thread. After detach this call is dropped, which is why close fails the
    // pending operations itself.
    context->shared->bridge->post([operation = context->operation, reply] {
        if (std::shared_ptr<RtcOperation> op = operation.lock())
            op->finish(reply);
    });
}

void deletePromiseContext(gpointer data)
{
    delete static_cast<PromiseContext*>(data);
}

QCoro::Task<RtcReply> awaitOperation(std::shared_ptr<RtcOperation> operation)
{
    // An operation finished already would not signal again, so it is checked before waiting. The
    // parameter is the strong reference that keeps the operation alive during the wait; the
    // connection and the promise hold weak ones.
    if (!operation->isFinished()) {
        auto finishing = signalWait(operation.get(), &RtcOperation::finished);
        co_await std::move(finishing);
    }
    co_return operation->reply();
}

// --- Configuration.

void addLocalAddresses(GstElement* webrtc, RtcSettings::LocalAddresses which)
{
    // g_object_get returns a new reference to the agent, released at the end.
    GObject* agent = nullptr;
    g_object_get(webrtc, "ice-agent", &agent, nullptr);
    if (!agent)
        return;
    // Once any address is given, libnice gathers from the given ones only.
    QList<QByteArray> addresses;
    if (which == RtcSettings::LocalAddresses::InterfacesAndLoopback) {
        // FALSE leaves loopback out of the list, so the address appended below does not appear
        // twice.
        GList* found = nice_interfaces_get_local_ips(FALSE);
        for (GList* it = found; it; it = it->next)
            addresses.append(QByteArray(static_cast<const char*>(it->data)));
        g_list_free_full(found, g_free);
    }
    addresses.append(QByteArrayLiteral("127.0.0.1"));
    for (const QByteArray& address : addresses) {
        // The signal returns a gboolean and needs a place to put it. An address that is refused
        // does not stop the others.
        gboolean added = FALSE;
        g_signal_emit_by_name(agent, "add-local-ip-address", address.constData(), &added);
    }
    g_object_unref(agent);
}

// "urls" may be one string or an array of strings; other values, and other items in the array, are
// skipped.
QStringList textList(const Json& value)
{
    QStringList result;
    if (value.is_string())
        result.append(fromStd(value.get<std::string>()));
    else if (value.is_array()) {
        for (const Json& item : value) {
            if (item.is_string())
                result.append(fromStd(item.get<std::string>()));
        }
    }
    return result;
}

// A missing field and one that is not a string both read as empty.
QString textField(const Json& map, const char* name)
{
    const auto it = map.find(name);
    return it != map.end() && it->is_string() ? fromStd(it->get<std::string>()) : QString();
}

// "stun:host:port" and "turn:host:port?transport=udp" with their credentials, in webrtcbin's
// URL forms; webrtcbin asks one STUN server.
void applyIceServers(GstElement* webrtc, const Json& config)
{
    const auto servers = config.find("iceServers");
    if (servers == config.end() || !servers->is_array())
        return;
    bool haveStun = false;
    for (const Json& server : *servers) {
        if (!server.is_object())
            continue;
        for (const QString& url : textList(server.value("urls", Json()))) {
            const int colon = url.indexOf(QLatin1Char(':'));
            if (colon < 0)
                continue;
            const QString scheme = url.left(colon).toLower();
            // Cuts the query off: "turn:host:3478?transport=udp" gives the scheme "turn" and the
            // rest "host:3478".
            const QString rest = url.mid(colon + 1).section(QLatin1Char('?'), 0, 0);
            // The first STUN entry wins and later ones are passed over, while every TURN entry is
            // added.
            if (scheme == QLatin1String("stun") && !haveStun) {
                haveStun = true;
                g_object_set(webrtc, "stun-server",
                    QStringLiteral("stun://%1").arg(rest).toUtf8().constData(), nullptr);
            } else if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
                const QString user
                    = QString::fromLatin1(QUrl::toPercentEncoding(textField(server, "username")));
                const QString password
                    = QString::fromLatin1(QUrl::toPercentEncoding(textField(server, "credential")));
                const QString turn = QStringLiteral("%1://%2:%3@%4").arg(scheme, user, password, rest);
                gboolean added = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
            }
        }
    }
}

QString closedText()
{
    return QStringLiteral("The peer connection was closed");
}

// Returns the reason for a failure, or none on success, when the caller owns *message and has to
// free it.
std::optional<QString> parseSdp(const QString& text, GstSDPMessage** message)
{
    const QByteArray utf8 = text.toUtf8();
    if (!utf8.startsWith("v=0"))
        return QStringLiteral("The session description is not SDP");
    if (gst_sdp_message_new_from_text(utf8.constData(), message) != GST_SDP_OK)
        return QStringLiteral("The session description could not be read");
    if (gst_sdp_message_medias_len(*message) == 0) {
        // A failure hands no message to the caller, so the parsed one is freed here.
        gst_sdp_message_free(*message);
        return QStringLiteral("The session description has no media section");
    }
    return std::nullopt;
}

} // namespace

// --- GstPeerConnection

std::unique_ptr<RtcPeerConnection> GstPeerConnection::create(
    const Json& iceConfig, const RtcSettings& settings, QString* error)
{
    // Comes before the other GStreamer calls, which need the library initialised. `error` must
    // point to a string, as the failure paths write to it without checking.
    if (const std::optional<QString> failure = GstRuntime::ensure()) {
        *error = *failure;
        return nullptr;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) {
        if (pipeline)
            gst_object_unref(pipeline);
        *error = QStringLiteral("WebRTC is not available: webrtcbin could not be made");
        return nullptr;
    }
    // The bin takes over the element's floating reference, so `webrtc` lives as long as the
    // pipeline holds it and is not released separately.
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", kBundlePolicyMaxBundle, nullptr);
    addLocalAddresses(webrtc, settings.localAddresses);
    IceReceiveBuffers::widenFor(webrtc);
    if (iceConfig.is_object())
        applyIceServers(webrtc, iceConfig);
    // Made before the pipeline starts, so the handlers are in place for the first signal. From
    // here on the connection looks after the pipeline, and a failed start cleans up through its
    // destructor.
    std::unique_ptr<RtcPeerConnection> connection(new GstPeerConnection(pipeline, webrtc, settings));
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("WebRTC is not available: the peer connection did not start");
        return nullptr;
    }
    return connection;
}

GstPeerConnection::GstPeerConnection(GstElement* pipeline, GstElement* webrtc, const RtcSettings& settings)
    : pipeline_(pipeline)
    , webrtc_(webrtc)
    , settings_(settings)
    , shared_(std::make_shared<RtcConnectionShared>())
{
    // Bridge and owner are set before any handler is connected, because a callback may use both at
    // once.
    shared_->bridge = GstCallbackBridge::create(this);
    shared_->owner = this;
    std::lock_guard lock(shared_->mutex);
    connectLocked(shared_, webrtc_, "on-ice-candidate", G_CALLBACK(onIceCandidate));
    connectLocked(shared_, webrtc_, "notify::connection-state", G_CALLBACK(onConnectionState));
    connectLocked(shared_, webrtc_, "prepare-data-channel", G_CALLBACK(onPrepareDataChannel));
    connectLocked(shared_, webrtc_, "on-data-channel", G_CALLBACK(onDataChannel));
    liveConnections().insert(this);
}

GstPeerConnection::~GstPeerConnection()
{
    // A closed connection stays in the set until it is destroyed; closeAll may meet it again, and
    // its close then returns at once.
    liveConnections().remove(this);
    close();
}

void GstPeerConnection::closeAll()
{
    // A copy: closing reaches no owner (its events are detached first), but the set is not
    // walked while anything may change it.
    const QSet<GstPeerConnection*> connections = liveConnections();
    for (GstPeerConnection* connection : connections)
        connection->close();
}

// Can be called repeatedly; the first call does the work. The order is: cut the bridge, take off
// the handlers, fail what still runs, then give the pipeline away.
void GstPeerConnection::close()
{
    if (closed_)
        return;
    closed_ = true;

    // First, so that nothing queued or still arriving from GStreamer threads reaches this object
    // while it is taken apart.
    shared_->bridge->detach();
    std::vector<std::pair<GObject*, gulong>> handlers;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        // Taken out under the lock but disconnected after it, so the mutex is not held while GLib
        // frees closures and objects.
        handlers.swap(shared_->handlers);
        shared_->early.clear();
    }
    for (const auto& [object, id] : handlers) {
        // Disconnected before the reference is dropped, as that may be the last one.
        g_signal_handler_disconnect(object, id);
        g_object_unref(object);
    }
    // A step still running fails now rather than never.
    for (const std::weak_ptr<RtcOperation>& weak : operations_) {
        if (std::shared_ptr<RtcOperation> operation = weak.lock())
            operation->finishLater({ .error = closedText() });
    }
    std::vector<GObject*> channels;
    for (GObject* channel : channels_.keys())
        channels.push_back(G_OBJECT(g_object_ref(channel)));
    // The pipeline is given away here. webrtc_ must not be used afterwards, hence the closed_
    // checks ahead of its uses.
    GstPipelineTeardown::start(pipeline_, std::move(channels), settings_.closeWait);
}

RtcDataChannel* GstPeerConnection::createDataChannel(const QString& label, const QString& protocol, int id)
{
    if (closed_)
        return nullptr;
    // Ordered, which FragmentJoiner relies on to find each message's pieces in sequence.
    GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, TRUE,
        "protocol", G_TYPE_STRING, protocol.toUtf8().constData(), "negotiated", G_TYPE_BOOLEAN, FALSE, "id",
        G_TYPE_INT, id, nullptr);
    GObject* channel = nullptr;
    // Reports that the handlers post during this emission wait in the event queue, so the channel
    // is adopted before they run. The returned reference goes to adoptChannel.
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.toUtf8().constData(), options, &channel);
    gst_structure_free(options);
    return channel ? adoptChannel(channel) : nullptr;
}

// Gives the one wrapper for a channel, making it on first sight. Takes over one reference to
// `channel` in either case.
GstDataChannel* GstPeerConnection::adoptChannel(GObject* channel)
{
    if (GstDataChannel* known = channels_.value(channel)) {
        // The wrapper already holds its own reference, so the one passed in is surplus.
        g_object_unref(channel);
        return known;
    }
    auto* adopted = new GstDataChannel(channel, this);
    // Entered before the early calls are replayed, so that a lookup made during them finds the
    // wrapper.
    channels_.insert(channel, adopted);
    int state = 0;
    // The state may have moved on before adoption, so it is read now rather than assumed to be
    // Connecting.
    g_object_get(channel, "ready-state", &state, nullptr);
    adopted->takeInitialState(channelState(state));
    QList<std::function<void(GstDataChannel*)>> early;
    {
        std::lock_guard lock(shared_->mutex);
        // Taken under the lock but run after it, since the calls emit signals whose receivers may
        // come back into this object.
        early = shared_->early.take(channel);
    }
    for (const auto& call : early)
        call(adopted);
    return adopted;
}

// Runs the call on the channel's wrapper, or keeps it for adoptChannel when there is none yet:
// state changes and messages can be posted before the channel is announced.
void GstPeerConnection::deliver(GObject* channel, const std::function<void(GstDataChannel*)>& call)
{
    if (GstDataChannel* known = channels_.value(channel)) {
        call(known);
        return;
    }
    std::lock_guard lock(shared_->mutex);
    shared_->early[channel].append(call);
}

void GstPeerConnection::onStateReported(State state)
{
    // webrtcbin may notify without a change; a repeated state emits nothing.
    if (state == state_)
        return;
    state_ = state;
    Q_EMIT connectionStateChanged(state);
}

std::shared_ptr<RtcOperation> GstPeerConnection::startOperation()
{
    // Drops the entries of finished or abandoned operations, so the list does not grow with each
    // call.
    std::erase_if(operations_, [](const std::weak_ptr<RtcOperation>& weak) { return weak.expired(); });
    auto operation = std::make_shared<RtcOperation>();
    operations_.push_back(operation);
    return operation;
}

// Asks webrtcbin for an offer or an answer and returns its SDP text. `field` names the part of the
// reply that holds it, and must be a literal since only the pointer is kept.
QCoro::Task<RtcReply> GstPeerConnection::describe(const char* action, const char* field)
{
    std::shared_ptr<RtcOperation> operation = startOperation();
    if (closed_) {
        // Even a refusal travels through an operation, so callers await one kind of result.
        operation->finishLater({ .error = closedText() });
        return awaitOperation(std::move(operation));
    }
    GstPromise* promise = gst_promise_new_with_change_func(
        onPromise, new PromiseContext { shared_, operation, field }, deletePromiseContext);
    g_signal_emit_by_name(webrtc_, action, nullptr, promise);
    // Ends our own reference; the context is freed with the promise, not here.
    gst_promise_unref(promise);
    return awaitOperation(std::move(operation));
}

QCoro::Task<RtcReply> GstPeerConnection::createOffer()
{
    return describe("create-offer", "offer");
}

QCoro::Task<RtcReply> GstPeerConnection::createAnswer()
{
    return describe("create-answer", "answer");
}

// Hands a description to webrtcbin under the signal named by `action`. Bad input comes back as the
// reply's error, and webrtcbin is then not called.
QCoro::Task<RtcReply> GstPeerConnection::applyDescription(const char* action, QString type, QString sdp)
{
    std::shared_ptr<RtcOperation> operation = startOperation();
    // Zero stands for an unknown type, so "pranswer" and "rollback" are refused like any other
    // word.
    int sdpType = 0;
    if (type == QLatin1String("offer"))
        sdpType = RtcSessionDescription::Offer;
    else if (type == QLatin1String("answer"))
        sdpType = RtcSessionDescription::Answer;
    GstSDPMessage* message = nullptr;
    std::optional<QString> failure;
    // The text is parsed last, so `message` is owned here only when no failure is set, and the
    // early return has nothing to free.
    if (closed_)
        failure = closedText();
    else if (!sdpType)
        failure = QStringLiteral("Unknown session description type \"%1\"").arg(type);
    else
        failure = parseSdp(sdp, &message);
    if (failure) {
        operation->finishLater({ .error = failure });
        return awaitOperation(std::move(operation));
    }
    // Borrows `message` without owning it; both have to last until the emission returns, and the
    // message is freed after that.
    RtcSessionDescription description { sdpType, message };
    GstPromise* promise = gst_promise_new_with_change_func(
        onPromise, new PromiseContext { shared_, operation, nullptr }, deletePromiseContext);
    g_signal_emit_by_name(webrtc_, action, &description, promise);
    gst_promise_unref(promise);
    gst_sdp_message_free(message);
    return awaitOperation(std::move(operation));
}

QCoro::Task<RtcReply> GstPeerConnection::setLocalDescription(QString type, QString sdp)
{
    return applyDescription("set-local-description", std::move(type), std::move(sdp));
}

QCoro::Task<RtcReply> GstPeerConnection::setRemoteDescription(QString type, QString sdp)
{
    return applyDescription("set-remote-description", std::move(type), std::move(sdp));
}

// Returns the reason for a refusal, or none. None means the candidate was passed on, not that
// webrtcbin could use it.
std::optional<QString> GstPeerConnection::addIceCandidate(int mlineIndex, const QString& candidate)
{
    if (closed_)
        return closedText();
    // An empty candidate marks the end of candidates; it is accepted and not passed on.
    if (candidate.isEmpty())
        return std::nullopt;
    // In order: foundation, component, transport, priority, address, port and type, then optional
    // extras. "candidate:1 1 UDP 99 somehost 5000 typ host" passes; without "typ host" it does
    // not.
    static const QRegularExpression line(
        QStringLiteral(
            R"(^(a=)?candidate:\S+ \d+ (udp|tcp) \d+ \S+ \d+ typ (host|srflx|prflx|relay)( .*)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    // Checked before the cast to guint, which would turn -1 into 4294967295.
    if (mlineIndex < 0)
        return QStringLiteral("The ICE candidate names no media section");
    if (!line.match(candidate).hasMatch())
        return QStringLiteral("The ICE candidate could not be read");
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(mlineIndex), candidate.toUtf8().constData());
    return std::nullopt;
}

// The "mid" of one media section of the local description. Empty when the connection is closed,
// when there is no local description, when the index lies outside it, or when the section has no
// such attribute.
QString GstPeerConnection::mediaId(int mlineIndex) const
{
    if (closed_)
        return {};
    RtcSessionDescription* description = nullptr;
    const GType type = GstRuntime::sessionDescriptionType();
    g_object_get(webrtc_, "local-description", &description, nullptr);
    QString mid;
    if (description) {
        if (mlineIndex >= 0 && guint(mlineIndex) < gst_sdp_message_medias_len(description->sdp)) {
            const GstSDPMedia* media = gst_sdp_message_get_media(description->sdp, guint(mlineIndex));
            mid = QString::fromUtf8(gst_sdp_media_get_attribute_val(media, "mid"));
        }
        g_boxed_free(type, description);
    }
    return mid;
}

QList<RtcDataChannel*> GstPeerConnection::dataChannels() const
{
    QList<RtcDataChannel*> channels;
    channels.reserve(channels_.size());
    for (GstDataChannel* channel : channels_)
        channels.append(channel);
    return channels;
}

bool GstPeerConnection::isSignalingClosed() const
{
    // webrtc_ may be gone after close, so the flag answers without asking it.
    if (closed_)
        return true;
    int state = 0;
    g_object_get(webrtc_, "signaling-state", &state, nullptr);
    // GstWebRTCSignalingState: stable 0, closed 1.
    return state == 1;
}

// The SDP text of a description property, empty while it is unset. webrtc_ must still be valid;
// dtlsFingerprints checks closed_ before it calls this.
QString GstPeerConnection::descriptionText(const char* property) const
{
    RtcSessionDescription* description = nullptr;
    g_object_get(webrtc_, property, &description, nullptr);
    if (!description)
        return {};
    const QString text = sdpText(description->sdp);
    g_boxed_free(GstRuntime::sessionDescriptionType(), description);
    return text;
}

QByteArray GstPeerConnection::remoteCertificatePem() const
{
    // Data channels ride on the SCTP transport, whose DTLS transport holds the handshake's
    // certificates.
    GObject* sctp = nullptr;
    // Each g_object_get on the way down returns a new reference, released once the next object is
    // in hand. A missing link gives an empty result, which verify refuses as no certificate.
    g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
    if (!sctp)
        return {};
    GObject* dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    g_object_unref(sctp);
    if (!dtls)
        return {};
    gchar* pem = nullptr;
    g_object_get(dtls, "remote-certificate", &pem, nullptr);
    g_object_unref(dtls);
    const QByteArray result(pem ? pem : "");
    g_free(pem);
    return result;
}

std::optional<DtlsFingerprints> GstPeerConnection::dtlsFingerprints(QString* why) const
{
    if (closed_) {
        if (why)
            *why = closedText();
        return std::nullopt;
    }
    // The descriptions in force, not ones still being negotiated.
    return DtlsFingerprints::verify(descriptionText("current-local-description"),
        descriptionText("current-remote-description"), remoteCertificatePem(), why);
}

} // namespace peer_rtc
