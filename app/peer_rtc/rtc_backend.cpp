/*
 * Finds the WebRTC module on disk, resolves its three entry points and forwards calls through
 * them. load() does the work once and publishes the result in an atomic pointer; loaded() only
 * reads that pointer, so it can be asked without triggering a load. The create, wait and finish
 * calls go straight to the resolved functions.
 */
#include "peer_rtc/rtc_backend.h"

#include "peer_rtc/rtc_peer_connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <atomic>
#include <mutex>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

namespace peer_rtc {

namespace {

// Atomic because loaded() reads it without taking the mutex in load().
std::atomic<RtcBackend*> loadedBackend { nullptr };

// The module sits beside the library this code is in, wherever that was installed.
QString modulePath()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("webrtc.dll");
#else
    const QString name = QStringLiteral("webrtc.so");
#endif
#ifdef Q_OS_UNIX
    // dladdr names the binary that holds this function's address, which may be a shared library in
    // another directory than the executable. If it fails, the lookup falls back to "data/" under
    // the application directory.
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&modulePath), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir().filePath(name);
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/") + name);
}

} // namespace

RtcBackend::RtcBackend(
    CreateFunction create, WaitFunction wait, WaitFunction finish, std::unique_ptr<QLibrary> library)
    : create_(create)
    , wait_(wait)
    , finish_(finish)
    , library_(std::move(library))
{
}

RtcBackend::~RtcBackend() = default;

RtcBackend* RtcBackend::load(QString* error)
{
    static std::mutex mutex;
    // Two first callers on different threads would otherwise both load; the second waits here and
    // then finds the stored backend.
    std::lock_guard lock(mutex);
    if (RtcBackend* backend = loadedBackend.load())
        return backend;
    // Never unloaded (QLibrary's destructor leaves the module in place): connections end on the
    // module's own threads after their objects are gone. The objects themselves are freed when
    // the process ends.
    auto library = std::make_unique<QLibrary>(modulePath());
    auto create = reinterpret_cast<CreateFunction>(library->resolve("morrowick_rtc_create_peer_connection"));
    auto wait = reinterpret_cast<WaitFunction>(library->resolve("morrowick_rtc_wait_for_teardowns"));
    auto finish = reinterpret_cast<WaitFunction>(library->resolve("morrowick_rtc_finish_all"));
    // resolve() loads the library on demand and gives null when the file or the symbol is missing.
    // One missing function rejects the whole module, and since nothing is stored, a later call
    // tries again.
    if (!create || !wait || !finish) {
        *error = QStringLiteral("WebRTC is not available: ") + library->errorString();
        return nullptr;
    }
    static std::unique_ptr<RtcBackend> kept;
    kept.reset(new RtcBackend(create, wait, finish, std::move(library)));
    // Published last, so a thread reading the pointer through loaded() sees a fully built backend.
    loadedBackend.store(kept.get());
    return kept.get();
}

RtcBackend* RtcBackend::loaded()
{
    return loadedBackend.load();
}

std::unique_ptr<RtcPeerConnection> RtcBackend::create(
    const Json& iceConfig, const RtcSettings& settings, QString* error)
{
    // The module returns a raw pointer whose ownership passes to the caller here; a null one
    // becomes an empty unique_ptr.
    return std::unique_ptr<RtcPeerConnection>(create_(&iceConfig, &settings, error));
}

bool RtcBackend::waitForTeardowns(std::chrono::milliseconds limit)
{
    return wait_(qint64(limit.count()));
}

bool RtcBackend::finishAll(std::chrono::milliseconds limit)
{
    return finish_(qint64(limit.count()));
}

} // namespace peer_rtc
