#include "data/models/device_counter.h"

#include "data/models/device_counter_error.h"
#include "data/models/device_counter_file.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

namespace {

qint64 plusCounters(qint64 counter, qint64 more)
{
    return counter < VectorClock::kMaxCounter - more ? counter + more : VectorClock::kMaxCounter;
}

} // namespace

DeviceCounter& DeviceCounter::instance()
{
    static DeviceCounter* counter = new DeviceCounter();
    return *counter;
}

bool DeviceCounter::load(const QString& deviceId, const QString& file, const QString& scope)
{
    if (deviceId.isEmpty() || file.isEmpty())
        return false;
    const std::optional<qint64> stored = DeviceCounterFile::read(file, deviceId);
    if (!stored)
        return false;
    const QMutexLocker lock(&mutex_);
    Device& device = devices_[deviceId];
    device.scope = scope;
    if (device.file == file && device.generation != 0) {
        // Counting from this file already (a store opened again after a restore): this process
        // knows exactly what it handed out.
        device.reserved = std::max(device.reserved, *stored);
        return true;
    }
    device = Device {};
    device.file = file;
    device.scope = scope;
    device.generation = ++generations_;
    // Every counter handed out before is at most the stored bound: going on from the bound
    // reuses none, whatever happened to the process since.
    device.mark = *stored;
    device.reserved = *stored;
    refillAhead(deviceId, device);
    return true;
}

void DeviceCounter::start(
    const QString& deviceId, qint64 highWater, const QString& file, const QString& scope)
{
    if (deviceId.isEmpty())
        return;
    const QMutexLocker lock(&mutex_);
    Device& device = devices_[deviceId];
    if (device.file != file || device.generation == 0) {
        device = Device {};
        device.file = file;
        device.generation = ++generations_;
    }
    device.scope = scope;
    device.mark = std::max(device.mark, std::clamp(highWater, qint64(0), kArrivalCeiling));
    // A reservation that cannot be written now leaves the bound where it was: the first tick
    // tries again, and stops the write when it still cannot.
    if (!reserveNow(deviceId, device, device.mark))
        qWarning().noquote() << "Could not keep this device's write counter in" << device.file;
}

void DeviceCounter::raise(const QString& deviceId, qint64 counter)
{
    if (deviceId.isEmpty())
        return;
    const QMutexLocker lock(&mutex_);
    const auto found = devices_.find(deviceId);
    if (found == devices_.end())
        return;
    const qint64 raised = std::min(counter, kArrivalCeiling);
    if (raised <= found->mark)
        return;
    found->mark = raised;
    // Rows carrying this counter are about to be stored: the file must cover it first, or a
    // crash after they are could start this device below them. They are not stored otherwise.
    if (found->mark > found->reserved && !reserveNow(deviceId, *found, found->mark))
        throw DeviceCounterError(found->file);
    refillAhead(deviceId, *found);
}

qint64 DeviceCounter::arrivalLimit(const QString& deviceId) const
{
    const QMutexLocker lock(&mutex_);
    const auto found = devices_.constFind(deviceId);
    if (found == devices_.cend())
        return VectorClock::kMaxCounter;
    return std::max(found->mark, kArrivalCeiling);
}

bool DeviceCounter::counts(const QString& deviceId) const
{
    const QMutexLocker lock(&mutex_);
    return devices_.contains(deviceId);
}

bool DeviceCounter::countsFrom(const QString& deviceId, const QString& file) const
{
    const QMutexLocker lock(&mutex_);
    const auto found = devices_.constFind(deviceId);
    return found != devices_.cend() && found->file == file;
}

std::optional<qint64> DeviceCounter::next(const QString& deviceId, qint64 current)
{
    // Ticks run on the database worker as well as on the window's thread.
    const QMutexLocker lock(&mutex_);
    const auto found = devices_.find(deviceId);
    if (found == devices_.end())
        return std::nullopt;
    Device& device = *found;
    // An entry past the limit can only have come from elsewhere (a conflict's stored version, a
    // row an earlier build took as it came): it counts as held, as arriving rows are.
    const qint64 limit = std::max(device.mark, kArrivalCeiling);
    const qint64 base = std::max(device.mark, std::min(current, limit));
    const qint64 counter = plusCounters(base, 1);
    // Past what the file covers, a tick that went on would reuse its counter after a restart.
    if (counter > device.reserved && !reserveNow(deviceId, device, counter))
        throw DeviceCounterError(device.file);
    device.mark = counter;
    refillAhead(deviceId, device);
    return counter;
}

std::optional<QString> DeviceCounter::deviceOf(const QString& scope) const
{
    if (scope.isEmpty())
        return std::nullopt;
    const QMutexLocker lock(&mutex_);
    for (auto it = devices_.cbegin(); it != devices_.cend(); ++it)
        if (it->scope == scope)
            return it.key();
    return std::nullopt;
}

qint64 DeviceCounter::highWater(const QString& deviceId) const
{
    const QMutexLocker lock(&mutex_);
    const auto found = devices_.constFind(deviceId);
    return found == devices_.cend() ? 0 : found->mark;
}

qint64 DeviceCounter::reserved(const QString& deviceId) const
{
    const QMutexLocker lock(&mutex_);
    const auto found = devices_.constFind(deviceId);
    return found == devices_.cend() ? 0 : found->reserved;
}

void DeviceCounter::reset()
{
    {
        const QMutexLocker lock(&mutex_);
        devices_.clear();
        // A refill still queued belongs to a device forgotten here: it finds its generation gone.
        ++generations_;
    }
    const QMutexLocker lock(&fileMutex_);
    written_.clear();
}

bool DeviceCounter::reserveNow(const QString& deviceId, Device& device, qint64 needed)
{
    const qint64 bound = plusCounters(needed, kReservation);
    // Only what the file holds counts as reserved: a bound kept in memory alone would be handed
    // out again after a restart.
    if (!device.file.isEmpty() && !persist(device.file, deviceId, bound))
        return false;
    device.reserved = std::max(device.reserved, bound);
    device.refillQueued = false;
    return true;
}

void DeviceCounter::refillAhead(const QString& deviceId, Device& device)
{
    if (device.reserved - device.mark >= kReservation / 2)
        return;
    if (device.file.isEmpty()) {
        device.reserved = plusCounters(device.mark, kReservation);
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    // Without an event loop the tick that reaches the bound writes it itself.
    if (device.refillQueued || !app)
        return;
    device.refillQueued = true;
    const quint64 generation = device.generation;
    QMetaObject::invokeMethod(
        app, [this, deviceId, generation] { refill(deviceId, generation); }, Qt::QueuedConnection);
}

void DeviceCounter::refill(const QString& deviceId, quint64 generation)
{
    QString file;
    qint64 bound = 0;
    {
        const QMutexLocker lock(&mutex_);
        const auto found = devices_.find(deviceId);
        if (found == devices_.end() || found->generation != generation || !found->refillQueued)
            return;
        bound = plusCounters(found->mark, kReservation);
        if (bound <= found->reserved) {
            found->refillQueued = false;
            return;
        }
        file = found->file;
    }
    // Written without holding the counter: ticks go on meanwhile below the old bound.
    const bool written = persist(file, deviceId, bound);
    const QMutexLocker lock(&mutex_);
    const auto found = devices_.find(deviceId);
    if (found == devices_.end() || found->generation != generation)
        return;
    if (!written) {
        // The tick that reaches the bound tries again on its own; no retry from here until then.
        qWarning().noquote() << "Could not keep this device's write counter in" << file;
        return;
    }
    found->reserved = std::max(found->reserved, bound);
    found->refillQueued = false;
}

bool DeviceCounter::persist(const QString& file, const QString& deviceId, qint64 reserved)
{
    const QMutexLocker lock(&fileMutex_);
    // Two writers (a refill and a tick that outran it) never take the file back.
    const QString key = deviceId + QLatin1Char('\n') + file;
    const auto done = written_.constFind(key);
    if (done != written_.cend() && *done >= reserved)
        return true;
    if (!DeviceCounterFile::write(file, deviceId, reserved))
        return false;
    written_.insert(key, reserved);
    return true;
}
