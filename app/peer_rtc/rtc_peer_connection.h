#pragma once

#include "base/json.h"
#include "peer_rtc/rtc_operation.h"
#include "peer_rtc/rtc_settings.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct _GObject;
struct _GstElement;

namespace peer_rtc {

class RtcDataChannel;
struct RtcConnectionShared;

// One WebRTC peer connection on a webrtcbin pipeline of its own, used from the UI thread.
// Everything webrtcbin reports on its own threads arrives here as signals on the UI thread.
class RtcPeerConnection : public QObject {
    Q_OBJECT
public:
    // webrtcbin's overall connection state. Its ICE connection state stays "new" on this
    // stack, so this is the state to follow.
    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };

    // A running peer connection with the ICE servers of `iceConfig` ("iceServers": a list of
    // {"urls": text or list}; STUN and TURN URLs are used, the rest of the map is not needed by
    // webrtcbin), or why none could be made.
    static std::unique_ptr<RtcPeerConnection> create(
        const Json& iceConfig, const RtcSettings& settings, QString* error);
    ~RtcPeerConnection() override;

    // Stops reporting at once and ends the pipeline in the background (see PipelineTeardown);
    // the object itself may go later. Once only; the destructor does it when nobody did.
    void close();

    // A new data channel announced in the next offer: ordered, no retransmission or lifetime
    // limit. Null when webrtcbin refuses.
    RtcDataChannel* createDataChannel(const QString& label, const QString& protocol, int id);

    // Offer and answer SDP, made with no constraints.
    QCoro::Task<RtcReply> createOffer();
    QCoro::Task<RtcReply> createAnswer();
    // `type` is "offer" or "answer"; a text that is not SDP, or a description webrtcbin refuses,
    // fails with the reason.
    QCoro::Task<RtcReply> setLocalDescription(QString type, QString sdp);
    QCoro::Task<RtcReply> setRemoteDescription(QString type, QString sdp);
    // A remote ICE candidate line for the media section `mlineIndex`; the reason when it is not
    // one (webrtcbin would drop it silently). An empty line marks the end of the candidates and
    // is taken without effect.
    std::optional<QString> addIceCandidate(int mlineIndex, const QString& candidate);

    // The data channels made here or announced by the other side, in no particular order.
    QList<RtcDataChannel*> dataChannels() const { return channels_.values(); }
    // The "mid" of a media section of the local description, or "" when unknown.
    QString mediaId(int mlineIndex) const;
    State connectionState() const { return state_; }
    bool isSignalingClosed() const;

Q_SIGNALS:
    // A local candidate line found by ICE, for the media section `mlineIndex`.
    void iceCandidate(int mlineIndex, QString mediaId, QString candidate);
    void connectionStateChanged(peer_rtc::RtcPeerConnection::State state);
    // A data channel that the other side opened.
    void dataChannel(peer_rtc::RtcDataChannel* channel);

private:
    RtcPeerConnection(_GstElement* pipeline, _GstElement* webrtc, const RtcSettings& settings);

    friend struct RtcConnectionShared;
    RtcDataChannel* adoptChannel(_GObject* channel);
    // Runs `call` with the channel once it is adopted: calls for a channel that webrtcbin
    // reported before the UI thread heard of it wait, in order.
    void deliver(_GObject* channel, const std::function<void(RtcDataChannel*)>& call);
    void onStateReported(State state);
    std::shared_ptr<RtcOperation> startOperation();
    QCoro::Task<RtcReply> describe(const char* action, const char* field);
    QCoro::Task<RtcReply> applyDescription(const char* action, QString type, QString sdp);

    _GstElement* pipeline_;
    _GstElement* webrtc_;
    RtcSettings settings_;
    // What the GStreamer callbacks share with this object; outlives it while they run.
    std::shared_ptr<RtcConnectionShared> shared_;
    State state_ = State::New;
    bool closed_ = false;
    // webrtcbin's channels by their GObject, which every channel callback names.
    QHash<_GObject*, RtcDataChannel*> channels_;
    std::vector<std::weak_ptr<RtcOperation>> operations_;
};

} // namespace peer_rtc
