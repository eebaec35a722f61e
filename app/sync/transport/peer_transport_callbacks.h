#pragma once

#include "sync/transport/sync_wire_message.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace peer_rtc {
class DataConnection;
}

// What the sync engine gives its transport. Every callback runs on the UI thread.
struct PeerTransportCallbacks {
    // Whether the device id is in the paired-device list.
    std::function<QCoro::Task<bool>(QString deviceId)> isPairedDevice;
    // Whether device sync is allowed right now (the device-sync consent).
    std::function<bool()> connectionAllowed;
    // A connection proved to come from the paired device and its channel is open; once per
    // connection object.
    std::function<void(QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection)> onChannelOpen;
    // One message from an authenticated connection. A failure becomes an onError report.
    std::function<QCoro::Task<void>(
        QString deviceId, std::shared_ptr<peer_rtc::DataConnection> connection, SyncWireMessage message)>
        onWire;
    // A failed sync with that device, with the Chinese text to show.
    std::function<void(QString deviceId, QString text)> onError;
    // The paired device, which this one dials, asked through the signalling server to be dialled
    // now: its user asked for a sync. The request proved the pair secret.
    std::function<void(QString deviceId)> onDialRequested;
    // An authenticated (or dialled) connection to that device closed.
    std::function<void(QString deviceId)> onClosed;
    // The secret shared with the paired device at pairing (raw bytes); empty when there is none,
    // which refuses every connection of that device.
    std::function<QByteArray(QString deviceId)> pairSecret;
    // The paired devices' ids, among which a challenge's pairing is looked up.
    std::function<QCoro::Task<QStringList>()> pairedDevices;
    // This device does not sync now (its sync behaviour is "none"): a device that challenges it
    // is told so, proven, and nothing more.
    std::function<bool()> paused;
    // A sync this device asked for will not happen, with the Chinese text to show: the device is
    // not on the server, does not sync now, or did not prove itself; this device's own id is
    // taken. No question follows.
    std::function<void(QString deviceId, QString text)> onNotReached;
};
