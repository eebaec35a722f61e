#pragma once

#include <QString>

#include <optional>

// The file that keeps this device's write counter apart from its data: {"device": id,
// "reserved": counter}, the counter being one this device may have handed out at most. It lives
// in the data root beside the preferences, never inside the database, so no restore, import or
// overwrite of the data carries it in or out, and no package holds it.
namespace DeviceCounterFile {

// The counter stored in `path` for `deviceId`; none when the file is missing, unreadable, holds
// no counter from 0 to VectorClock::kMaxCounter, or was written for another device id (a data
// root whose preferences, and with them the device id, were made anew).
std::optional<qint64> read(const QString& path, const QString& deviceId);

// Replaces the file by one holding `reserved` for `deviceId`, durably: written to a new file,
// flushed, renamed over the old one, and the folder flushed, so a crash leaves the old file or
// the new one. False when any step fails. Safe on any thread.
bool write(const QString& path, const QString& deviceId, qint64 reserved);

} // namespace DeviceCounterFile
