/*
 * The constructor builds a TLS context and a loopback listener, then starts a thread in serve(),
 * which accepts one client, answers its websocket upgrade by hand and writes the flood until a
 * write fails or stopping_ is set. The two threads share only atomics once serve() runs, apart
 * from the context, the listener and the flood settings, which stay unchanged until the thread has
 * been joined. Destruction therefore goes in a fixed order: raise the flag, shut the sockets down
 * to wake blocked calls, join, and only then release.
 */
#include "support/flooding_tls_server.h"

#include "peer_rtc/web_socket_handshake.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

// The length takes one byte up to 125, two bytes after a 126 marker up to 65535, and eight after a
// 127 marker, high byte first. A payload of 300 bytes gets the header 0x81, 126, 0x01, 0x2C.
QByteArray FloodingTlsServer::textFrame(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x81));
    const qsizetype length = payload.size();
    if (length < 126) {
        frame.append(char(length));
    } else if (length <= 0xFFFF) {
        frame.append(char(126));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(length) >> shift) & 0xFF));
    }
    return frame + payload;
}

FloodingTlsServer::FloodingTlsServer(const QString& certFile, const QString& keyFile, Flood flood)
    : flood_(std::move(flood))
{
    // A write to a client that has gone must fail, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_)
        return;
    SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context_, certFile.toLocal8Bit().constData()) != 1
        || SSL_CTX_use_PrivateKey_file(context_, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
        return;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener_, 1) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // Set only when every step above has worked, so an early return leaves port() at 0 and no
    // thread to join.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FloodingTlsServer::~FloodingTlsServer()
{
    stopping_ = true;
    // Ends a write that waits for a client nobody reads for any more.
    if (const int client = client_.load(); client >= 0)
        ::shutdown(client, SHUT_RDWR);
    if (listener_ >= 0)
        ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    // Closed only after the join: the thread may still poll or accept on this descriptor until
    // then.
    if (listener_ >= 0)
        ::close(listener_);
    if (context_)
        SSL_CTX_free(context_);
}

void FloodingTlsServer::serve()
{
    pollfd waiting { listener_, POLLIN, 0 };
    // Each poll waits at most 100 ms, so stopping_ is noticed even when no client ever connects.
    while (!stopping_ && ::poll(&waiting, 1, 100) == 0) { }
    if (stopping_) {
        ended_ = true;
        return;
    }
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
        ended_ = true;
        return;
    }
    client_ = client;
    // The destructor may have looked at client_ just before it was stored. It set stopping_ first,
    // so this second look catches that case.
    if (stopping_)
        ::shutdown(client, SHUT_RDWR);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, client);
    QByteArray request;
    if (SSL_accept(ssl) == 1) {
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const int read = SSL_read(ssl, buffer, int(sizeof buffer));
            if (read <= 0)
                break;
            request.append(buffer, read);
        }
    }
    QByteArray key;
    // Header names compare without case, and trimmed() also removes the '\r' that splitting at
    // '\n' leaves.
    for (const QByteArray& line : request.split('\n'))
        if (line.toLower().startsWith("sec-websocket-key:"))
            key = line.mid(line.indexOf(':') + 1).trimmed();
    const QByteArray answer
        = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: "
        + peer_rtc::WebSocketHandshake::acceptFor(key) + "\r\n\r\n" + flood_.first;
    // A failed TLS handshake leaves the request empty, hence no key, and goes straight to the
    // cleanup.
    bool going = !key.isEmpty() && SSL_write(ssl, answer.constData(), int(answer.size())) > 0;
    if (flood_.kind == Flood::Kind::KeyUpdates) {
        const char ping[2] = { char(0x89), 0 };
        while (going && !stopping_) {
            const int batch = flood_.pingEvery > 0 ? flood_.pingEvery : 64;
            for (int i = 0; going && i < batch; ++i) {
                // SSL_key_update() only schedules the message; SSL_do_handshake() sends it.
                going = SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(ssl) == 1;
                if (going)
                    ++keyUpdates_;
            }
            if (flood_.pingEvery > 0)
                going = going && SSL_write(ssl, ping, int(sizeof ping)) > 0;
        }
    } else {
        // Batches of a hundredth of a second's worth, each on time (or at once when behind).
        const QByteArray frame = textFrame(flood_.payload);
        // At 1,000,000 bytes a second and frames of 1000 bytes this gives 10 frames per batch. A
        // frame larger than a batch's share still goes out whole.
        const qint64 perBatch = flood_.bytesPerSecond > 0
            ? std::max<qint64>(1, flood_.bytesPerSecond / 100 / frame.size())
            : 256;
        QByteArray batch;
        for (qint64 i = 0; i < perBatch; ++i)
            batch += frame;
        auto due = std::chrono::steady_clock::now();
        while (going && !stopping_) {
            going = SSL_write(ssl, batch.constData(), int(batch.size())) > 0;
            if (going)
                frames_ += long(perBatch);
            if (flood_.bytesPerSecond > 0) {
                // Counted from the previous due time, not from now, so batches after a slow write
                // follow without sleeping until the schedule is met again.
                due += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(due);
            }
        }
    }
    SSL_free(ssl);
    // Cleared before the close, so that a later look by the destructor does not find a descriptor
    // number already in use elsewhere.
    client_ = -1;
    ::close(client);
    ended_ = true;
}
