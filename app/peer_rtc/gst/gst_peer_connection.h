#pragma once

#include "peer_rtc/rtc_peer_connection.h"

#include <QHash>

#include <functional>
#include <memory>
#include <vector>

struct _GObject;
struct _GstElement;

namespace peer_rtc {

class GstDataChannel;
struct RtcConnectionShared;

// A peer connection on a webrtcbin pipeline of its own.
class GstPeerConnection final : public RtcPeerConnection {
    Q_OBJECT
public:
    static std::unique_ptr<RtcPeerConnection> create(
        const Json& iceConfig, const RtcSettings& settings, QString* error);
    ~GstPeerConnection() override;

    // Closes every connection of the process that is still open, so that each pipeline starts
    // ending: for the end of the process, when an owner that never let go of its connection (a
    // task left waiting) would otherwise leave its pipeline running past main. UI thread.
    static void closeAll();

    void close() override;
    RtcDataChannel* createDataChannel(const QString& label, const QString& protocol, int id) override;
    QCoro::Task<RtcReply> createOffer() override;
    QCoro::Task<RtcReply> createAnswer() override;
    QCoro::Task<RtcReply> setLocalDescription(QString type, QString sdp) override;
    QCoro::Task<RtcReply> setRemoteDescription(QString type, QString sdp) override;
    std::optional<QString> addIceCandidate(int mlineIndex, const QString& candidate) override;
    QList<RtcDataChannel*> dataChannels() const override;
    QString mediaId(int mlineIndex) const override;
    State connectionState() const override { return state_; }
    bool isSignalingClosed() const override;
    std::optional<DtlsFingerprints> dtlsFingerprints(QString* why) const override;

private:
    GstPeerConnection(_GstElement* pipeline, _GstElement* webrtc, const RtcSettings& settings);

    friend struct RtcConnectionShared;
    GstDataChannel* adoptChannel(_GObject* channel);
    // Runs `call` with the channel once it is adopted: calls for a channel that webrtcbin
    // reported before the UI thread heard of it wait, in order.
    void deliver(_GObject* channel, const std::function<void(GstDataChannel*)>& call);
    void onStateReported(State state);
    std::shared_ptr<RtcOperation> startOperation();
    QCoro::Task<RtcReply> describe(const char* action, const char* field);
    QCoro::Task<RtcReply> applyDescription(const char* action, QString type, QString sdp);
    // The SDP text of one of webrtcbin's description properties; empty when it has none.
    QString descriptionText(const char* property) const;
    // The PEM certificate the other end presented in the DTLS handshake; empty before it.
    QByteArray remoteCertificatePem() const;

    _GstElement* pipeline_;
    _GstElement* webrtc_;
    RtcSettings settings_;
    // What the GStreamer callbacks share with this object; outlives it while they run.
    std::shared_ptr<RtcConnectionShared> shared_;
    State state_ = State::New;
    bool closed_ = false;
    // webrtcbin's channels by their GObject, which every channel callback names.
    QHash<_GObject*, GstDataChannel*> channels_;
    std::vector<std::weak_ptr<RtcOperation>> operations_;
};

} // namespace peer_rtc
