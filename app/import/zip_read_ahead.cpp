#include "import/zip_read_ahead.h"

#include "base/exit_waits.h"
#include "import/zip_json.h"
#include "platform/freed_memory.h"

#include <QSet>

#include <utility>

namespace {

// Every read-ahead of the process; UI thread only.
QSet<ZipReadAhead*>& liveReadAheads()
{
    static QSet<ZipReadAhead*> all;
    return all;
}

QString textOf(const JsonTree::Value& value)
{
    return value.present() ? value.text() : QString();
}

} // namespace

ZipReadAhead::ZipReadAhead(
    std::shared_ptr<ImportZipArchive> archive, QStringList sessionEntries, QString prefix)
    : archive_(std::move(archive))
    , entries_(std::move(sessionEntries))
    , prefix_(std::move(prefix))
    , read_(size_t(entries_.size()))
    , held_(size_t(entries_.size()), 0)
{
    thread_ = std::thread([this] { run(); });
    liveReadAheads().insert(this);
}

ZipReadAhead::~ZipReadAhead()
{
    liveReadAheads().remove(this);
    stop();
    // The thread's own pool of freed memory kept an import's worth of files passing through.
    returnFreedMemory();
}

void ZipReadAhead::stopAll()
{
    const QSet<ZipReadAhead*> all = liveReadAheads();
    for (ZipReadAhead* readAhead : all)
        readAhead->stop();
}

void ZipReadAhead::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    room_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Nothing more will be read: a caller still waiting takes what there is.
    const std::lock_guard lock(mutex_);
    over_ = true;
    wakeWaiter();
}

void ZipReadAhead::wakeWaiter()
{
    if (const std::coroutine_handle<> waiter = std::exchange(waiter_, {}))
        ExitWaits::post([waiter] { waiter.resume(); });
}

QCoro::Task<std::shared_ptr<ZipReadAhead::Session>> ZipReadAhead::take(qsizetype n)
{
    {
        const std::lock_guard lock(mutex_);
        for (qsizetype i = std::max<qsizetype>(taken_, 0); i < n; ++i) {
            heldTotal_ -= held_[size_t(i)];
            held_[size_t(i)] = 0;
        }
        taken_ = n;
    }
    room_.notify_all();
    // Resumed by the reading thread once session n is read or the reading has stopped.
    struct Ready {
        ZipReadAhead* readAhead;
        qsizetype n;
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            const std::lock_guard lock(readAhead->mutex_);
            if (readAhead->readCount_ > n || readAhead->over_)
                return false;
            readAhead->waiter_ = handle;
            return true;
        }
        void await_resume() const noexcept { }
    };
    // A named awaiter, not a temporary: GCC 12 may destroy a temporary awaiter twice.
    Ready ready { this, n };
    co_await ready;
    std::shared_ptr<Session> session;
    {
        const std::lock_guard lock(mutex_);
        session = std::move(read_[size_t(n)]);
    }
    co_return session ? session : std::make_shared<Session>();
}

bool ZipReadAhead::waitForRoom(qsizetype n)
{
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || n <= taken_ + kSessionsAhead; });
    return !stopped_;
}

bool ZipReadAhead::reserve(qsizetype n, qint64 bytes)
{
    const std::lock_guard lock(mutex_);
    if (stopped_ || heldTotal_ + bytes > kWindowBytes)
        return false;
    held_[size_t(n)] += bytes;
    heldTotal_ += bytes;
    return true;
}

void ZipReadAhead::run()
{
    ImportZipArchive& archive = *archive_;
    qsizetype n = 0;
    for (; n < entries_.size() && waitForRoom(n); ++n) {
        auto session = std::make_shared<Session>();
        const ImportZipArchive::Entry* entry = archive.find(entries_.at(n));
        if (entry) {
            try {
                session->tree = ZipJson::decode(archive, *entry);
            } catch (...) {
                session->error = std::current_exception();
            }
        }
        // The uploaded files that the caller will look for, found as it finds them. Anything
        // of unexpected shape is left to the caller, which reports it.
        const JsonTree::Value root = session->tree ? session->tree->root() : JsonTree::Value();
        const JsonTree::Value messages = root.isObject() ? root.get("messages") : JsonTree::Value();
        bool full = false;
        for (const JsonTree::Value& raw :
            messages.isArray() ? messages.elements() : std::vector<JsonTree::Value>()) {
            const JsonTree::Value fragments = raw.isObject() ? raw.get("fragments") : JsonTree::Value();
            for (const JsonTree::Value& fragment :
                fragments.isArray() ? fragments.elements() : std::vector<JsonTree::Value>()) {
                if (full || !fragment.isObject()
                    || textOf(fragment.get("type")).toUpper() != QLatin1String("FILE"))
                    continue;
                const JsonTree::Value files = fragment.get("files");
                for (const JsonTree::Value& file :
                    files.isArray() ? files.elements() : std::vector<JsonTree::Value>()) {
                    const QString exportPath = file.isObject() ? textOf(file.get("export_path")) : QString();
                    if (full || exportPath.isEmpty())
                        continue;
                    const ImportZipArchive::Entry* attached = archive.find(prefix_ + exportPath);
                    if (!attached)
                        attached = archive.find(exportPath);
                    if (!attached || session->files.contains(attached->name)
                        || session->failures.contains(attached->name))
                        continue;
                    // Beyond the window the caller reads the rest of this session itself.
                    if (!reserve(n, attached->size)) {
                        full = true;
                        continue;
                    }
                    try {
                        session->files.insert(attached->name, archive.read(*attached));
                    } catch (...) {
                        session->failures.insert(attached->name, std::current_exception());
                    }
                }
            }
        }
        const std::lock_guard lock(mutex_);
        read_[size_t(n)] = std::move(session);
        readCount_ = n + 1;
        if (taken_ == n)
            wakeWaiter();
    }
    // Nothing more will be read: a caller still waiting takes what there is.
    const std::lock_guard lock(mutex_);
    over_ = true;
    wakeWaiter();
}
