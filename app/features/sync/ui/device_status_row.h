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
// state, its name, below it its id (cut in the middle when the row is narrow, so two ids with
// the same start still differ; the whole id is the tooltip), and under that the state's error
// or note, wrapped whole. A right click, a held press or the menu key asks to remove it.
class DeviceStatusRow : public QWidget {
    Q_OBJECT
public:
    DeviceStatusRow(PairedDevice device, std::optional<PeerSyncState> state, QWidget* parent = nullptr);

    const PairedDevice& device() const { return device_; }
    QString statusText() const;
    // The colour of dot and label in the active palette.
    QColor statusColor() const { return colorFor(state_); }
    // "ID " and the whole device id, as the id line holds it.
    QString idText() const;
    // The error, or else the note, of the latest state; empty when there is none.
    QString noteText() const;
    ui::Label* idLabel() const { return id_; }

    // The label and colour of a state; no state yet reads "未连接". A sync that ended because the
    // other device is paused or away reads as that ("对方已暂停", "离线"), not as a failed
    // connection: the note says the same.
    static QString labelFor(const std::optional<PeerSyncState>& state);
    static QColor colorFor(const std::optional<PeerSyncState>& state);
    static QString noteFor(const std::optional<PeerSyncState>& state);

Q_SIGNALS:
    void removeRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    PairedDevice device_;
    std::optional<PeerSyncState> state_;
    ui::Label* status_;
    ui::Label* id_;
    ui::Label* note_;
};
