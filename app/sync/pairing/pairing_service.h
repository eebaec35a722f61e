#pragma once

#include "core/local_identity.h"
#include "peer_rtc/dtls_fingerprints.h"
#include "peer_rtc/event_stream.h"
#include "peer_rtc/signaling_settings.h"
#include "sync/pairing/pairing_service_options.h"
#include "sync/pairing/pairing_state.h"
#include "sync/pairing/pairing_state_machine.h"
#include "sync/pairing/pairing_wire_message.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class PairedDeviceStore;
class SecretStore;

namespace peer_rtc {
class ConnectionFactory;
class DataConnection;
class Peer;
} // namespace peer_rtc

// One pairing attempt at a time on this device, in either role: the device that shows a code
// (generateCode) or the one that types it in (enterCode). Both users have to confirm; only then
// does each side store the other device and the secret both now share. Every step is announced
// as a PairingState; no operation but confirm fails to its caller.
class PairingService : public QObject {
    Q_OBJECT
public:
    using Options = PairingServiceOptions;

    static constexpr std::chrono::milliseconds kOpenTimeout { 10'000 };
    static constexpr std::chrono::milliseconds kAnswerTimeout { 20'000 };
    // How long the device that dialled a shown code has for its channel to open and its hello to
    // come; then it is dropped and the code waits for the next one.
    static constexpr std::chrono::milliseconds kDiallerTimeout { 20'000 };
    static constexpr std::chrono::milliseconds kConfirmWait { 120'000 };
    // How long an ended attempt's channel and peer stay up so that its last message gets across.
    static constexpr std::chrono::milliseconds kChannelCloseGrace { 1'000 };
    static constexpr std::chrono::milliseconds kProbeTimeout { 6'000 };
    static constexpr int kConnectionTimeoutMs = 12'000;

    PairingService(LocalIdentity identity, std::shared_ptr<PairedDeviceStore> store,
        std::shared_ptr<SecretStore> secrets, Options options = {}, QObject* parent = nullptr);
    ~PairingService() override;

    // Each subscription sees the states emitted after it was made, in order, delivered on a
    // later turn of the event loop.
    std::shared_ptr<peer_rtc::EventStream<PairingState>> states();
    // The machine's current state.
    const PairingState& state() const { return machine_.state(); }

    // Device A: shows a new code and waits for the other device.
    QCoro::Task<void> generateCode();
    // Device B: dials the device showing `code`.
    QCoro::Task<void> enterCode(QString code);
    // This user accepts. Throws std::logic_error before the other side introduced itself.
    QCoro::Task<void> confirm();
    // This user refuses; both sides end with "用户拒绝配对".
    void reject();
    // This user calls off a pairing already confirmed here: this side ends with "已取消配对",
    // the other with "对方已取消配对".
    void cancel();
    // Ends the attempt and returns to PairingIdle.
    void reset();
    // Releases the peer and ends the states.
    void dispose();

    // None when the signalling server answers a websocket handshake within 6 s, else the text
    // to show.
    static QCoro::Task<std::optional<QString>> probeSignaling(
        peer_rtc::SignalingSettings settings, TimeoutScheduler scheduler, std::shared_ptr<const Clock> clock);

    static QString consentText();
    static QString checkingText();
    static QString waitingForPeerText();
    static QString dialingText();
    static QString openTimeoutText();
    static QString channelErrorPrefix();
    static QString noAnswerText();
    static QString connectFailedPrefix();
    static QString generateFailedPrefix();
    static QString badMessagePrefix();
    static QString disconnectedText();
    static QString userRejectedText();
    static QString userCancelledText();
    static QString peerCancelledText();
    static QString confirmTimeoutText();
    static QString storeFailedPrefix();

Q_SIGNALS:
    // One state for the states streams (queued by emit()).
    void stateEmitted(PairingState state);
    // The states end.
    void statesClosed();

private:
    bool consentMissing() const;
    void emitState(PairingState state);
    void fail(const QString& reason);
    void apply(const PairingEvent& event);
    QCoro::Task<peer_rtc::Peer*> openPeer(QString peerId, QString workingText, bool showingCode);
    // The pairing peer's offer gate: yes only for the first dialler of a shown code.
    bool admitDialler(int attempt);
    void onDiallerTimeout();
    void bind(std::shared_ptr<peer_rtc::DataConnection> connection);
    void onIncoming(std::shared_ptr<peer_rtc::DataConnection> connection);
    void onData(const Json& value);
    void onClosed();
    void onChannelError(const QString& message);
    void onOpened();
    void onCommit(const CommitMessage& commit);
    void sendHelloOnceCommitted();
    void onHello(const HelloMessage& hello);
    void onRemoteConfirm(const QString& meetingId);
    // Once both users confirmed, tells the other device (of a build that waits for it) where
    // this one is reached for sync.
    void tellMeetingOnceBothConfirmed();
    // The other device's second confirmation, with its meeting id, is still to come.
    bool awaitingRemoteMeeting() const;
    void send(const PairingWireMessage& message);
    void dropPeer();
    // Back to PairingIdle without announcing it: the next step announces itself.
    void resetQuietly();
    // The attempt is over, however it ended: nothing of it reaches the state any more, and its
    // channel and its peer go (after what was already sent on them), so an ended attempt keeps
    // no channel open and no registration on the signalling server.
    void releaseAttempt();
    struct Ending;
    // Takes the attempt's channel and peer out of the service: nothing of them reaches the state
    // any more.
    Ending detachAttempt();
    static void releaseNow(Ending& ending);
    void finishEnding(int id);
    void finishAllEndings();
    void forgetChannel();
    void endOpenWait();
    bool attemptEnded() const;
    bool reachedCard() const;
    // Stores the other device and the secret once both users confirmed.
    QCoro::Task<void> finishIfBothConfirmed();
    void startTimer(std::chrono::milliseconds delay, int& generation, std::function<void()> fire);
    void cancelTimers();
    const Clock& clock() const;

    LocalIdentity identity_;
    std::shared_ptr<PairedDeviceStore> store_;
    std::shared_ptr<SecretStore> secrets_;
    Options options_;
    PairingStateMachine machine_;
    std::unique_ptr<peer_rtc::Peer> peer_;
    std::shared_ptr<peer_rtc::DataConnection> connection_;
    std::vector<QMetaObject::Connection> peerSubscriptions_;
    std::vector<QMetaObject::Connection> connectionSubscriptions_;
    std::optional<PeerInfo> remote_;
    QByteArray ownNonce_;
    QByteArray remoteNonce_;
    // Where the other device will be reached for sync, as its confirmation said (earlier builds
    // say nothing), and this device's own, told once both confirmations crossed.
    QString remoteMeetingId_;
    QString sentMeetingId_;
    // The other device's hello said it tells its meeting id in a second confirmation; whether
    // that came, and whether ours went.
    bool remoteMeetsAfter_ = false;
    bool remoteMeetingTold_ = false;
    bool meetingTold_ = false;
    // The other side's commitment to its nonce; its hello must match it.
    QByteArray remoteCommit_;
    bool commitSent_ = false;
    bool helloSent_ = false;
    // The certificates of the current channel, read when it opened.
    std::optional<peer_rtc::DtlsFingerprints> channel_;
    std::optional<QString> code_;
    // The wait for the current peer's registration, ended early when the attempt goes.
    std::weak_ptr<peer_rtc::EventStream<bool>> openWait_;
    // The channel and peer of ended attempts, until their last messages are out.
    struct Ending {
        int id = 0;
        std::shared_ptr<peer_rtc::DataConnection> connection;
        std::unique_ptr<peer_rtc::Peer> peer;
    };
    std::vector<Ending> endings_;
    int lastEnding_ = 0;
    // This device registered the code: one dialler at a time is admitted, and only one is
    // served.
    bool showingCode_ = false;
    bool diallerAdmitted_ = false;
    bool channelClosed_ = false;
    bool finishing_ = false;
    bool busy_ = false;
    bool closed_ = false;
    bool statesEnded_ = false;
    // Counts the peers made; a wait that outlived its peer ends quietly.
    int attempt_ = 0;
    int answerTimer_ = 0;
    int confirmTimer_ = 0;
    int diallerTimer_ = 0;
};
