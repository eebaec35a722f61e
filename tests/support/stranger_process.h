#pragma once

#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>

// Anyone on the public signalling server, in a process of its own: node with the server's own
// websocket package (no code of ours), registered under an id of its choosing. It sends what
// it is told, as fast as the server takes it, so that a device in the test's process meets a
// stranger's stream and nothing of the stranger's own work.
class StrangerProcess {
public:
    StrangerProcess();
    ~StrangerProcess();

    // What the frames hold; each goes to `dst`, which the server turns into the device's source
    // field.
    enum class Kind {
        // A CANDIDATE whose payload is an object of short keys, `bytes` long in all.
        Wide,
        // An OFFER of a data connection whose description is one string of `bytes`.
        LongString,
        // `bytes` of text that is no JSON (the server drops it, having failed to parse it).
        Plain,
        // One frame of each type the protocol knows (OFFER of each kind, ANSWER, CANDIDATE, LEAVE,
        // EXPIRE, HEARTBEAT, OPEN, ERROR, ID-TAKEN, INVALID-KEY), each with a wide payload of
        // `bytes`; the server relays those it relays. The data offer names no serialization we
        // know: a well-formed one to a shown code is that code's first dialler, served by design.
        EveryType,
        // CANDIDATE frames, each `bytes` long as the server relays it, at a rate (post's
        // bytesPerSecond) until `count` were sent or stop() is called.
        Paced,
    };

    // Registers `id` on the server at `port` and waits for its OPEN; false (with a test failure)
    // when node or the package is missing or the server does not confirm.
    bool start(int port, const QString& id, const QString& key = QStringLiteral("morrowick-test"));
    // Sends `count` frames (of every type: `count` rounds) and waits until the last was handed
    // to the system; false when that did not happen in time.
    bool send(Kind kind, const QString& dst, int count, qint64 bytes,
        std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The same without waiting: the number of this burst, for hasSent.
    int post(Kind kind, const QString& dst, int count, qint64 bytes, qint64 bytesPerSecond = 0);
    // Ends a paced burst under way (it counts as sent).
    void stop();
    bool hasSent(int burst);

    // Everything node printed.
    QString output();

private:
    std::unique_ptr<QProcess> process_;
    QString output_;
    int sent_ = 0;
};
