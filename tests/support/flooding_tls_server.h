#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

struct ssl_ctx_st;

// A websocket server over TLS 1.3 on 127.0.0.1, written against OpenSSL itself for what Qt's
// own server cannot do: once through the opening handshake of its one client, it never reads
// again, and sends TLS key updates that ask for one in return, each batch followed by an empty
// ping (the TLS library refuses more than a few key updates without data between them). The
// client's TLS layer answers every one of them with a record of its own, which nobody takes.
// Runs on a thread of its own until its client is gone or it is destroyed.
class KeyUpdateServer {
public:
    // Presents `certFile` and `keyFile` (PEM).
    KeyUpdateServer(const QString& certFile, const QString& keyFile);
    ~KeyUpdateServer();
    KeyUpdateServer(const KeyUpdateServer&) = delete;
    KeyUpdateServer& operator=(const KeyUpdateServer&) = delete;

    // 0 when it could not listen.
    int port() const { return port_; }
    // Key updates sent so far.
    long keyUpdates() const { return keyUpdates_.load(); }

private:
    void serve();

    ssl_ctx_st* context_ = nullptr;
    int listener_ = -1;
    std::atomic<int> client_ { -1 };
    int port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::atomic<long> keyUpdates_ { 0 };
    std::thread thread_;
};
