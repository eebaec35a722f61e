#include "peer_rtc/signaling_link.h"

#include "peer_rtc/web_socket_client.h"
#include "platform/extra_ca_certificates.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>

#include <QPointer>

#include <mutex>
#include <set>

namespace peer_rtc {

namespace {

// Every link whose thread runs; touched on the window's thread only.
std::set<SignalingLink*>& running()
{
    static std::set<SignalingLink*> links;
    return links;
}

// Threads that stop() left to end by themselves; touched on the window's thread only.
std::vector<QPointer<QThread>>& leftBehind()
{
    static std::vector<QPointer<QThread>> threads;
    return threads;
}

} // namespace

// Null once the link no longer waits for its thread: what the thread tells it from then on goes
// nowhere. A call is posted under the lock, so none is posted to a link that has gone.
struct SignalingLink::Anchor {
    std::mutex mutex;
    SignalingLink* link = nullptr;
};

// Lives on the network thread: the websocket, its TLS and its frames are read there, and only
// the hand-off and the link's queued calls cross back to the window.
class LinkWorker : public QObject {
public:
    LinkWorker(std::shared_ptr<SignalingLink::Anchor> anchor, std::shared_ptr<FrameHandOff> handOff,
        SignalingLink::Options options)
        : anchor_(std::move(anchor))
        , handOff_(std::move(handOff))
        , options_(std::move(options))
    {
    }

    void open(const QUrl& url, const QSslConfiguration& configuration)
    {
        client_ = new WebSocketClient(options_.maxFrameBytes, this);
        client_->setWriteStallMs(options_.writeStallMs);
        client_->setSslConfiguration(configuration);
        const std::shared_ptr<FrameHandOff> handOff = handOff_;
        client_->setUnsentWatcher([handOff](qint64 bytes) { handOff->noteUnsent(bytes); });
        connect(client_, &WebSocketClient::textMessage, this, [this](const QByteArray& text) {
            if (handOff_->offer(text, options_.nowMs()))
                tell([](SignalingLink& link) { Q_EMIT link.framesWaiting(); });
        });
        connect(client_, &WebSocketClient::messageDropped, this, [this] { handOff_->countDropped(); });
        connect(client_, &WebSocketClient::connected, this, [this] {
            tell([](SignalingLink& link) {
                if (link.stopped_ || link.ended_)
                    return;
                link.open_ = true;
                Q_EMIT link.connected();
            });
        });
        connect(client_, &WebSocketClient::disconnected, this, [this] {
            handOff_->noteUnsent(0);
            tell([](SignalingLink& link) { link.onEnded(); });
            // The client goes when this turn is over (it is inside its own signal); the window
            // ends the thread once it has heard.
            client_->deleteLater();
            client_ = nullptr;
        });
        client_->open(url);
    }

    void flush()
    {
        for (const QByteArray& text : handOff_->takeOutbox()) {
            if (!client_)
                return;
            client_->sendText(text);
        }
    }

    void close()
    {
        if (client_)
            client_->close();
    }

    void abort()
    {
        if (client_)
            client_->abort();
    }

    void shutdown()
    {
        if (client_) {
            QObject::disconnect(client_, nullptr, this, nullptr);
            delete client_;
            client_ = nullptr;
        }
        QThread::currentThread()->quit();
    }

private:
    // What was posted and not yet run when the link goes goes with it; once the link has let go
    // of this thread nothing more is posted.
    void tell(std::function<void(SignalingLink&)> call)
    {
        std::lock_guard lock(anchor_->mutex);
        SignalingLink* link = anchor_->link;
        if (!link)
            return;
        QMetaObject::invokeMethod(
            link, [link, call = std::move(call)] { call(*link); }, Qt::QueuedConnection);
    }

    std::shared_ptr<SignalingLink::Anchor> anchor_;
    std::shared_ptr<FrameHandOff> handOff_;
    SignalingLink::Options options_;
    WebSocketClient* client_ = nullptr;
};

SignalingLink::SignalingLink(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , handOff_(std::make_shared<FrameHandOff>(options_.senders, options_.maxOutboxBytes))
    , anchor_(std::make_shared<Anchor>())
{
    anchor_->link = this;
}

SignalingLink::~SignalingLink()
{
    stop();
}

void SignalingLink::open(const QUrl& url)
{
    if (thread_ || stopped_)
        return;
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("signalling"));
    worker_ = new LinkWorker(anchor_, handOff_, options_);
    worker_->moveToThread(thread_);
    // Deleted on the network thread as it ends, after the last of its turns.
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    running().insert(this);
    // Read here: the configuration starts from the process's own, set up on this thread.
    const QSslConfiguration configuration = ExtraCaCertificates::configuration();
    post([url, configuration](LinkWorker& worker) { worker.open(url, configuration); });
}

bool SignalingLink::sendText(QByteArray utf8)
{
    if (!open_ || stopped_)
        return false;
    bool wake = false;
    if (!handOff_->send(std::move(utf8), wake)) {
        abort();
        return false;
    }
    if (wake)
        post([](LinkWorker& worker) { worker.flush(); });
    return true;
}

void SignalingLink::close()
{
    post([](LinkWorker& worker) { worker.close(); });
}

void SignalingLink::abort()
{
    open_ = false;
    post([](LinkWorker& worker) { worker.abort(); });
}

void SignalingLink::stopAll()
{
    // Stopping a link takes it out of the set.
    while (!running().empty())
        (*running().begin())->stop();
    // A thread left to end by itself gets one more wait, as bounded.
    for (const QPointer<QThread>& thread : std::exchange(leftBehind(), {})) {
        if (thread && !thread->wait(QDeadlineTimer(kStopWaitMs)))
            qWarning() << "a signalling thread left to end by itself is still running at exit";
    }
}

int SignalingLink::runningCount()
{
    return int(running().size());
}

int SignalingLink::leftBehindCount()
{
    std::vector<QPointer<QThread>>& threads = leftBehind();
    std::erase_if(threads, [](const QPointer<QThread>& thread) { return !thread || thread->isFinished(); });
    return int(threads.size());
}

void SignalingLink::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    open_ = false;
    running().erase(this);
    if (!thread_)
        return;
    post([](LinkWorker& worker) { worker.shutdown(); });
    // The worker goes with the thread; what is posted from now on is dropped.
    worker_ = nullptr;
    // Each turn of the network thread is bounded, so it ends within one of them.
    if (thread_->wait(QDeadlineTimer(options_.stopWaitMs)))
        return;
    qWarning() << "the signalling thread did not end in time; it is left to end by itself";
    {
        std::lock_guard lock(anchor_->mutex);
        anchor_->link = nullptr;
    }
    // Not this object's any more: a running thread must not go with it. It goes once it ends.
    QThread* thread = std::exchange(thread_, nullptr);
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->quit();
    leftBehind().emplace_back(thread);
}

void SignalingLink::post(std::function<void(LinkWorker&)> call)
{
    // Once the thread has ended nothing runs there any more: what is posted is thrown away with
    // the worker.
    if (!worker_)
        return;
    LinkWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker, [worker, call = std::move(call)] { call(*worker); }, Qt::QueuedConnection);
}

void SignalingLink::onEnded()
{
    open_ = false;
    if (ended_)
        return;
    ended_ = true;
    const bool told = !stopped_;
    // Nothing is left for the network thread to do.
    stop();
    if (told)
        Q_EMIT disconnected();
}

} // namespace peer_rtc
