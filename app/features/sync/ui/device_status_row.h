#pragma once

#include "sync/paired_device.h"
#include "sync/peer_sync_state.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace ui {
class Label;
}

// One paired device in the pairing panel: a dot and a label in the colour of its latest sync
// state, its name, and below it the start of its id with the state's error or note. A right
// click, a held press or the menu key asks to remove it.
class DeviceStatusRow : public QWidget {
    Q_OBJECT
public:
    DeviceStatusRow(PairedDevice device, std::optional<PeerSyncState> state, QWidget* parent = nullptr);

    const PairedDevice& device() const { return device_; }
    QString statusText() const;
    // The colour of dot and label in the active palette.
    QColor statusColor() const { return colorFor(state_); }
    QString detailText() const;

    // The label and colour of a state; no state yet reads "未连接".
    static QString labelFor(const std::optional<PeerSyncState>& state);
    static QColor colorFor(const std::optional<PeerSyncState>& state);
    // "ID " and the first 8 characters of the id, then the error or else the note after " · ".
    static QString detailFor(const PairedDevice& device, const std::optional<PeerSyncState>& state);

Q_SIGNALS:
    void removeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    PairedDevice device_;
    std::optional<PeerSyncState> state_;
    ui::Label* status_;
    ui::Label* detail_;
};
