/*
 * Reads and writes a small JSON object that pairs one device id with its reserved counter bound.
 * Reading gives a counter only when size, shape, device id and range all hold, and none otherwise.
 * Writing goes through a temporary file that replaces the old one on commit, then syncs the
 * folder.
 */
#include "data/models/device_counter_file.h"

#include "base/json.h"
#include "data/models/vector_clock.h"
#include "platform/directory_sync.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// A file of a few dozen bytes; anything much longer is not ours.
constexpr qint64 kCounterFileMaxBytes = 4096;

} // namespace

std::optional<qint64> DeviceCounterFile::read(const QString& path, const QString& deviceId)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asking for one byte past the limit reveals an overlong file without reading it whole.
    const QByteArray bytes = file.read(kCounterFileMaxBytes + 1);
    if (bytes.size() > kCounterFileMaxBytes)
        return std::nullopt;
    try {
        const Json stored = jsonParse(bytes);
        if (!stored.is_object())
            return std::nullopt;
        const auto device = stored.find("device");
        const auto reserved = stored.find("reserved");
        if (device == stored.end() || !device->is_string() || reserved == stored.end()
            || !reserved->is_number_integer())
            return std::nullopt;
        if (QString::fromStdString(device->get<std::string>()) != deviceId)
            return std::nullopt;
        // Compared while still unsigned: a value such as 2^63 does not fit qint64 and would turn
        // negative in the conversion below.
        if (reserved->is_number_unsigned() && reserved->get<quint64>() > quint64(VectorClock::kMaxCounter))
            return std::nullopt;
        const qint64 counter = reserved->get<qint64>();
        if (counter < 0 || counter > VectorClock::kMaxCounter)
            return std::nullopt;
        return counter;
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

bool DeviceCounterFile::write(const QString& path, const QString& deviceId, qint64 reserved)
{
    Json stored = Json::object();
    stored["device"] = deviceId.toStdString();
    stored["reserved"] = static_cast<std::int64_t>(reserved);
    const QByteArray bytes = jsonDump(stored);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before any content is written, so the counter file is readable and writable by its owner
    // alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        // Dropping the temporary file leaves the old bound in place.
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // The rename is durable only once the folder is: until then a power cut could bring the
    // old, lower counter back.
    return syncDirectory(QFileInfo(path).absolutePath());
}
