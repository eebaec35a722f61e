#include "peer_rtc/web_socket_client.h"

#include "platform/extra_ca_certificates.h"

#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimer>

#include <array>
#include <utility>

namespace peer_rtc {

namespace {

constexpr int kText = 0x1;
constexpr int kClose = 0x8;
constexpr int kPong = 0xA;
constexpr quint16 kNormalClosure = 1000;
constexpr quint16 kProtocolError = 1002;
// Bytes taken off the TLS socket per read: small, so that a turn stops soon after its frames.
constexpr qsizetype kScratchBytes = 4 * 1024;

} // namespace

WebSocketClient::WebSocketClient(qsizetype maxMessageBytes, QObject* parent)
    : QObject(parent)
    , reader_(maxMessageBytes)
{
}

WebSocketClient::~WebSocketClient()
{
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
        socket_->deleteLater();
    }
}

void WebSocketClient::open(const QUrl& url)
{
    if (state_ != State::Idle)
        return;
    state_ = State::Connecting;
    handshake_.emplace(url);
    auto* socket = new QSslSocket(this);
    socket_ = socket;
    socket->setSslConfiguration(configuration_ ? *configuration_ : ExtraCaCertificates::configuration());
    socket->setReadBufferSize(kReadBufferBytes);
    connect(socket, &QSslSocket::encrypted, this, &WebSocketClient::onEncrypted);
    connect(socket, &QSslSocket::readyRead, this, &WebSocketClient::onReadyRead);
    connect(socket, &QSslSocket::disconnected, this, &WebSocketClient::finish);
    // Taken by the network. (Its bytesWritten tells only that our bytes were encrypted, which
    // they are whether or not the server reads: our own heartbeats would hold the stall off.)
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &WebSocketClient::onBytesTaken);
    stallTimer_ = new QTimer(this);
    stallTimer_->setSingleShot(true);
    connect(stallTimer_, &QTimer::timeout, this, [this] {
        if (backlog() > 0)
            drop();
    });
    unsentTimer_ = new QTimer(this);
    unsentTimer_->setInterval(kUnsentCheckMs);
    connect(unsentTimer_, &QTimer::timeout, this, [this] {
        if (holdUnsentToBound())
            sendOwedPong();
    });
    // The TLS layer writes on its own, in answer to records that never reach us and with no
    // signal of ours to follow: what waits is looked at every kUnsentCheckMs for as long as the
    // connection lasts, not only at our reads and writes.
    unsentTimer_->start();
    readTimer_ = new QTimer(this);
    readTimer_->setSingleShot(true);
    readTimer_->setInterval(0);
    connect(readTimer_, &QTimer::timeout, this, &WebSocketClient::onReadyRead);
    // A refused connection, a failed name look-up or TLS handshake: the socket is unconnected
    // by the time it says so, with no "disconnected" of its own.
    connect(socket, &QSslSocket::errorOccurred, this, [this] {
        if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
    if (url.scheme() != QLatin1String("wss")) {
        QTimer::singleShot(0, this, &WebSocketClient::finish);
        return;
    }
    socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
}

void WebSocketClient::onEncrypted()
{
    if (state_ == State::Connecting && socket_ && handshake_)
        write(handshake_->request());
}

qint64 WebSocketClient::backlog() const
{
    return socket_ ? socket_->bytesToWrite() + socket_->encryptedBytesToWrite() : 0;
}

qint64 WebSocketClient::unsentBytes() const
{
    return backlog() + (owedPong_ ? owedPong_->size() : 0);
}

void WebSocketClient::onBytesTaken()
{
    if (dropping_ || !stallTimer_ || state_ == State::Closed)
        return;
    // The server reads: the wait for it starts again from now.
    if (backlog() > 0)
        stallTimer_->start(writeStallMs_);
    else
        stallTimer_->stop();
    sendOwedPong();
}

void WebSocketClient::onReadyRead()
{
    const QPointer<WebSocketClient> self(this);
    if (scratch_.isEmpty())
        scratch_.resize(kScratchBytes);
    qint64 readThisTurn = 0;
    int framesThisTurn = 0;
    while (self && socket_ && state_ != State::Closed && !dropping_ && socket_->bytesAvailable() > 0) {
        // The TLS layer answers some of the server's records itself (a key update asks for one
        // in return), before any of their bytes reach us: held to the same bound as our frames.
        if (!holdUnsentToBound())
            return;
        // Spent for this turn: the rest is read on the next one (nothing new may come to say so).
        if (readThisTurn >= kTurnReadBytes || framesThisTurn >= kTurnFrames) {
            readTimer_->start();
            return;
        }
        const qint64 read = socket_->read(scratch_.data(), scratch_.size());
        if (read <= 0)
            return;
        readThisTurn += read;
        if (state_ == State::Connecting) {
            QByteArray rest;
            const auto progress = handshake_->read(QByteArray(scratch_.constData(), read), rest);
            if (progress == WebSocketHandshake::Progress::Waiting)
                continue;
            if (progress == WebSocketHandshake::Progress::Failed) {
                abort();
                return;
            }
            handshake_.reset();
            state_ = State::Open;
            Q_EMIT connected();
            if (self && !rest.isEmpty())
                framesThisTurn += readFrames(rest.constData(), rest.size());
            continue;
        }
        framesThisTurn += readFrames(scratch_.constData(), read);
    }
}

int WebSocketClient::readFrames(const char* data, qsizetype size)
{
    if (reader_.isDone())
        return 0;
    QList<WebSocketFrameReader::Event> events;
    reader_.feed(data, size, events);
    const QPointer<WebSocketClient> self(this);
    const int count = int(events.size());
    for (WebSocketFrameReader::Event& event : events) {
        if (!self || state_ == State::Closed)
            return count;
        switch (event.kind) {
        case WebSocketFrameReader::Event::Kind::Text:
            // Nothing more is handed on once this side has begun to close.
            if (state_ == State::Open)
                Q_EMIT textMessage(event.payload);
            break;
        case WebSocketFrameReader::Event::Kind::Dropped:
            Q_EMIT messageDropped(event.size);
            break;
        case WebSocketFrameReader::Event::Kind::Ping:
            answerPing(event.payload);
            break;
        case WebSocketFrameReader::Event::Kind::Pong:
            break;
        case WebSocketFrameReader::Event::Kind::Close: {
            // Answered with the server's own code, then the server ends the connection.
            quint16 code = kNormalClosure;
            if (event.payload.size() >= 2)
                code = quint16((quint8(event.payload[0]) << 8) | quint8(event.payload[1]));
            sendClose(code);
            beginClosing();
            if (socket_)
                socket_->disconnectFromHost();
            break;
        }
        case WebSocketFrameReader::Event::Kind::ProtocolError:
            // Nothing after it can be read: said once, and the connection is cut.
            sendClose(kProtocolError);
            beginClosing();
            if (socket_)
                socket_->disconnectFromHost();
            return count;
        }
    }
    return count;
}

bool WebSocketClient::sendText(const QByteArray& utf8)
{
    if (state_ != State::Open || !socket_)
        return false;
    return sendFrame(kText, utf8);
}

// Only the latest ping needs its answer (RFC 6455, 5.5.3): while anything of ours still waits
// unsent, a ping only replaces the one owed, so a server that pings and never reads is owed one
// pong, however fast it pings.
void WebSocketClient::answerPing(const QByteArray& payload)
{
    if (state_ != State::Open)
        return;
    owedPong_ = payload;
    sendOwedPong();
}

void WebSocketClient::sendOwedPong()
{
    if (!owedPong_ || state_ != State::Open || backlog() > 0)
        return;
    const QByteArray payload = *std::exchange(owedPong_, std::nullopt);
    sendFrame(kPong, payload);
}

bool WebSocketClient::sendFrame(int opcode, const QByteArray& payload)
{
    if (!socket_ || dropping_)
        return false;
    const qsizetype length = payload.size();
    QByteArray frame;
    frame.reserve(length + 14);
    frame.append(char(0x80 | opcode));
    if (length < 126) {
        frame.append(char(0x80 | length));
    } else if (length <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(length) >> shift) & 0xFF));
    }
    // Every frame a client sends is masked with a key the server cannot foresee.
    std::array<char, 4> mask {};
    const quint32 key = QRandomGenerator::system()->generate();
    for (int i = 0; i < 4; ++i)
        mask[i] = char((key >> (8 * i)) & 0xFF);
    frame.append(mask.data(), 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    char* out = frame.data() + start;
    for (qsizetype i = 0; i < length; ++i)
        out[i] = char(out[i] ^ mask[i & 3]);
    return write(frame);
}

bool WebSocketClient::write(const QByteArray& bytes)
{
    if (!socket_ || dropping_)
        return false;
    if (backlog() + bytes.size() > kMaxUnsentBytes) {
        drop();
        return false;
    }
    socket_->write(bytes);
    return holdUnsentToBound();
}

bool WebSocketClient::holdUnsentToBound()
{
    if (!socket_ || dropping_ || state_ == State::Closed)
        return false;
    const qint64 unsent = backlog();
    if (unsentWatcher_)
        unsentWatcher_(unsent);
    if (unsent > kMaxUnsentBytes) {
        drop();
        return false;
    }
    if (stallTimer_ && !stallTimer_->isActive() && unsent > 0)
        stallTimer_->start(writeStallMs_);
    return true;
}

void WebSocketClient::sendClose(quint16 code)
{
    if (closeSent_)
        return;
    closeSent_ = true;
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xFF));
    sendFrame(kClose, payload);
}

void WebSocketClient::close()
{
    if (state_ != State::Open) {
        abort();
        return;
    }
    beginClosing();
    sendClose(kNormalClosure);
}

// Whichever side began it, a close ends within kCloseWaitMs: a server that neither answers nor
// takes what waits unsent never holds the connection open.
void WebSocketClient::beginClosing()
{
    state_ = State::Closing;
    owedPong_.reset();
    if (closeTimer_)
        return;
    closeTimer_ = new QTimer(this);
    closeTimer_->setSingleShot(true);
    connect(closeTimer_, &QTimer::timeout, this, &WebSocketClient::abort);
    closeTimer_->start(kCloseWaitMs);
}

// The server has stopped taking what we write: the connection is cut now, and its end is told
// on the next turn of the event loop, so that whoever was writing is not told inside its write.
void WebSocketClient::drop()
{
    if (dropping_ || state_ == State::Closed)
        return;
    dropping_ = true;
    state_ = State::Closing;
    owedPong_.reset();
    if (stallTimer_)
        stallTimer_->stop();
    if (unsentTimer_)
        unsentTimer_->stop();
    if (readTimer_)
        readTimer_->stop();
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
    }
    QMetaObject::invokeMethod(this, &WebSocketClient::finish, Qt::QueuedConnection);
}

void WebSocketClient::abort()
{
    if (state_ == State::Closed || state_ == State::Idle) {
        state_ = State::Closed;
        return;
    }
    if (socket_)
        socket_->abort();
    finish();
}

void WebSocketClient::finish()
{
    if (state_ == State::Closed)
        return;
    state_ = State::Closed;
    owedPong_.reset();
    if (closeTimer_)
        closeTimer_->stop();
    if (stallTimer_)
        stallTimer_->stop();
    if (unsentTimer_)
        unsentTimer_->stop();
    if (readTimer_)
        readTimer_->stop();
    Q_EMIT disconnected();
}

} // namespace peer_rtc
