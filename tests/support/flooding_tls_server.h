#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

struct ssl_ctx_st;

// A websocket server over TLS 1.3 on 127.0.0.1, written against OpenSSL itself for what Qt's
// own server cannot do, on a thread of its own so that it keeps sending however busy the
// client's thread is. Once through the opening handshake of its one client (and after the bytes
// of `first`, if any) it never reads again, and sends one of:
//   key updates: TLS key updates that ask for one in return, and, when pingEvery is set, an
//     empty ping after every that many (the client's TLS layer answers every update with a
//     record of its own, which nobody takes);
//   frames: the same text frame again and again, at bytesPerSecond (as fast as it can when 0).
// Runs until its client is gone or it is destroyed.
class FloodingTlsServer {
public:
    struct Flood {
        enum class Kind { KeyUpdates, Frames };
        Kind kind = Kind::KeyUpdates;
        // Key updates: an empty ping after every this many; none when 0.
        int pingEvery = 0;
        // Frames: the text frame's payload, and how many bytes of frames a second.
        QByteArray payload;
        qint64 bytesPerSecond = 0;
        // Written once after the handshake, before the flood (a frame or several, as they go on
        // the wire).
        QByteArray first;
    };

    // Presents `certFile` and `keyFile` (PEM).
    FloodingTlsServer(const QString& certFile, const QString& keyFile, Flood flood);
    ~FloodingTlsServer();
    FloodingTlsServer(const FloodingTlsServer&) = delete;
    FloodingTlsServer& operator=(const FloodingTlsServer&) = delete;

    // 0 when it could not listen.
    int port() const { return port_; }
    // Key updates and frames sent so far (frames: written to the TLS layer).
    long keyUpdates() const { return keyUpdates_.load(); }
    long frames() const { return frames_.load(); }
    // True once its client is gone (or it gave up).
    bool ended() const { return ended_.load(); }

    // A server's text frame (unmasked, final) holding `payload`.
    static QByteArray textFrame(const QByteArray& payload);

private:
    void serve();

    ssl_ctx_st* context_ = nullptr;
    Flood flood_;
    int listener_ = -1;
    std::atomic<int> client_ { -1 };
    int port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::atomic<bool> ended_ { false };
    std::atomic<long> keyUpdates_ { 0 };
    std::atomic<long> frames_ { 0 };
    std::thread thread_;
};
