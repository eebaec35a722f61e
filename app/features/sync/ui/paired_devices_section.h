#pragma once

#include "base/live_value.h"
#include "sync/paired_device.h"
#include "sync/peer_sync_state.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class DeviceStatusRow;
class QVBoxLayout;

namespace di {
class ProviderContainer;
}

namespace ui {
class BusyGroup;
class Button;
class Label;
} // namespace ui

// The paired devices of the pairing panel with their sync state: "立即同步", the button that
// clears this device's deletion log, and one row per device (a right click or a held press
// on a row removes that device after asking). Everything is read from providers.
class PairedDevicesSection : public QWidget {
    Q_OBJECT
public:
    explicit PairedDevicesSection(di::ProviderContainer* container, QWidget* parent = nullptr);

    ui::Button* syncNowButton() const { return syncNow_; }
    // Shown while sync is paused, with the way to resume.
    ui::Label* pausedNote() const { return pausedNote_; }
    ui::Button* clearButton() const { return clear_; }
    const QList<DeviceStatusRow*>& rows() const { return rows_; }
    // What stands in place of the rows ("加载中…", the error, the empty note), or empty.
    QString listNote() const;

    // The actions; each ends with actionFinished unless the section is gone. A sync that
    // started ends when the engine's run has ended, so its button is busy as long as the run.
    QCoro::Task<void> syncNow();
    QCoro::Task<void> confirmRemoveDevice(PairedDevice device);
    QCoro::Task<void> clearLocalKillerFiles();

Q_SIGNALS:
    // An action started from here has ended, whatever its outcome (for tests).
    void actionFinished();

private:
    QCoro::Task<void> loadDevices();
    void watchStatuses();
    void rebuildList();
    void showPaused();
    std::optional<PeerSyncState> stateOf(const QString& deviceId) const;

    QPointer<di::ProviderContainer> container_;
    ui::Button* syncNow_;
    ui::Label* pausedNote_;
    ui::Button* clear_;
    ui::BusyGroup* actions_;
    QVBoxLayout* list_;
    QList<DeviceStatusRow*> rows_;
    QList<PairedDevice> devices_;
    std::optional<QString> loadError_;
    bool loaded_ = false;
    int loadGeneration_ = 0;
    std::shared_ptr<LiveValue<QList<PeerSyncState>>> statuses_;
};
