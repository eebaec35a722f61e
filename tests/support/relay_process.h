#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A man in the middle, run as a child copy of the test program so that its WebRTC stack has a
// DTLS certificate of its own (webrtcbin makes one per process): it registers `listenId` on the
// server at `listenPort`, and when someone dials it, registers `ownId` on the server at
// `dialPort` and dials `dialId` there. Every message of either side is passed on to the other
// unchanged, in order, as a signalling server that answers both devices itself could do.
// It prints "@@ready" once `listenId` is registered and "relayed <type>" for each message it
// passed on.
//
// With `mirrorIds`, the relay stands for each side on the other under every id it hears from:
// a note from an id on one server goes on from that same id, registered by the relay on the
// other server, to the id it was sent to; a dial to one of its ids is passed on from the
// dialler's id to that id on the other server (`dialId` is not used). That is what a server
// that answers both devices itself can do whatever ids they use, each registration of its own.
class RelayProcess {
public:
    struct Route {
        int listenPort = 0;
        QString listenId;
        int dialPort = 0;
        QString ownId;
        QString dialId;
        bool mirrorIds = false;
    };

    // The test program must define TEST(RelayChild, Run) { runRelayChildIfAsked(); }.
    explicit RelayProcess(const Route& route);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // Waits (running the event loop) until the relay printed `line`.
    bool waitFor(const QString& line, int seconds = 30);
    QStringList lines();
    QString output();

    // The child's side: runs the relay when this process was started as one; false (nothing
    // done) otherwise.
    static bool runRelayChildIfAsked();

private:
    QProcess process_;
    QString output_;
};
