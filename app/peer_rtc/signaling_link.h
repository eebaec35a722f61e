#pragma once

#include "peer_rtc/frame_hand_off.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace peer_rtc {

class LinkWorker;

// The signalling websocket on a network thread of its own, so that whatever the server's bytes
// make the TLS layer and the frame reader do (key updates by the ten thousand, empty frames by
// the hundred thousand), the window's thread spends only what its owner takes from the hand-off
// per turn. The network thread reads the frames, charges each to its sender's budget (dropping a
// flood where it is read) and hands the rest over; the window hands its own texts the other way.
// The two share nothing but the hand-off.
//
// The thread is this object's: it starts with open() and is ended and joined as soon as the
// connection has ended, or by stop() (or the destructor), within one of its turns whatever the
// server does.
class SignalingLink : public QObject {
    Q_OBJECT
public:
    // The network thread ends within this of being told to, at worst after one of its turns.
    static constexpr int kStopWaitMs = 5000;

    struct Options {
        qsizetype maxFrameBytes = 64 * 1024;
        SenderBudgets::Limits senders {};
        // What of our own texts may wait for the network thread.
        qsizetype maxOutboxBytes = 1024 * 1024;
        int writeStallMs = 15000;
        // Milliseconds of a clock that only goes forward, for the senders' budgets; read on the
        // network thread.
        std::function<qint64()> nowMs;
        // How long stop() waits for the network thread before it leaves it to end by itself.
        int stopWaitMs = kStopWaitMs;
    };

    explicit SignalingLink(Options options, QObject* parent = nullptr);
    ~SignalingLink() override;

    // Connects to a "wss://" URL on the network thread. Once.
    void open(const QUrl& url);
    // The handshake is done and the connection has not ended, as the window last heard.
    bool isOpen() const { return open_; }
    // Hands one text to the network thread to write as one frame. Dropped unless open; a text
    // that would take what waits for the network thread past its bound ends the connection as a
    // lost one (the network thread no longer keeps up, or the server no longer reads).
    bool sendText(QByteArray utf8);
    // The closing handshake, on the network thread.
    void close();
    // Ends the connection at once; `disconnected` follows.
    void abort();
    // Ends the connection and the network thread at once and joins it; nothing more is heard
    // from the link. A thread that has not ended within the options' stop wait (it cannot be
    // inside one of its own turns that long, only stuck in something outside us) is left to end
    // by itself: nothing it does from then on reaches the link, and the link may go.
    void stop();

    FrameHandOff& handOff() { return *handOff_; }

    // The end of the process: every link's thread still running is ended and joined (a link
    // whose owner never let go of it included). Window's thread.
    static void stopAll();
    // Links whose thread runs. Window's thread.
    static int runningCount();
    // Network threads that stop() left to end by themselves and that have not ended yet.
    // Window's thread.
    static int leftBehindCount();

Q_SIGNALS:
    void connected();
    // Frames wait in the hand-off; told once until the hand-off has been emptied.
    void framesWaiting();
    // The connection ended (whether or not it ever opened); once.
    void disconnected();

private:
    friend class LinkWorker;
    // What the network thread may still reach of its link, shared by the two.
    struct Anchor;

    void post(std::function<void(LinkWorker&)> call);
    void onEnded();

    Options options_;
    std::shared_ptr<FrameHandOff> handOff_;
    std::shared_ptr<Anchor> anchor_;
    QThread* thread_ = nullptr;
    LinkWorker* worker_ = nullptr;
    bool open_ = false;
    bool ended_ = false;
    bool stopped_ = false;
};

} // namespace peer_rtc
