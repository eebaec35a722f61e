#pragma once

#include "features/settings/ui/settings_section.h"
#include "settings/sync_mode.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>

namespace di {
class ProviderContainer;
}

namespace ui {
class BusyGroup;
class Button;
class Chip;
class Label;
} // namespace ui

// The block "同步方案" of the global settings: peer to peer or the user's COS bucket (the
// switch only where the edition has cloud sync), a line on the mode in use, the way to that
// mode's own page, and the button that clears this device's deletion log.
class SyncModeSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SyncModeSection(di::ProviderContainer* container, QWidget* parent = nullptr);

    // Builds the body of the cloud mode's page; set once where the app is wired. Without one
    // the page says that cloud sync is not available yet.
    using CloudPageMaker = std::function<QWidget*(di::ProviderContainer* container)>;
    static void setCloudPageMaker(CloudPageMaker maker);

    // The mode the section shows: the stored one, or p2p where the edition has no cloud sync.
    SyncMode shownMode() const { return shownMode_; }
    // The two segments, absent where the edition has no cloud sync.
    ui::Chip* segment(SyncMode mode) const { return mode == SyncMode::p2p ? p2pChip_ : cosChip_; }
    ui::Label* statusLine() const { return status_; }
    ui::Button* openButton() const { return open_; }
    ui::Button* clearButton() const { return clear_; }

    QCoro::Task<void> switchMode(SyncMode mode);
    QCoro::Task<void> clearLocalKiller();
    // Pushes the page of the shown mode.
    void openModePage();

Q_SIGNALS:
    // A switch or a clearing has ended, whatever its outcome (for tests).
    void actionFinished();

private:
    void refresh();

    QPointer<di::ProviderContainer> container_;
    bool cloudAllowed_ = false;
    SyncMode shownMode_ = SyncMode::p2p;
    ui::Chip* p2pChip_ = nullptr;
    ui::Chip* cosChip_ = nullptr;
    ui::Label* status_;
    ui::Button* open_;
    ui::Button* clear_;
    // The clearing runs once per press and shows it is busy until it has ended.
    ui::BusyGroup* actions_ = nullptr;
};
