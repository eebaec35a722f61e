#pragma once

#include "core/data_recipient.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

namespace di {
class ProviderContainer;
}
namespace ui {
class ListRow;
class ToggleSwitch;
} // namespace ui

// The consent switch of one recipient on the privacy page: its label, its description and a
// switch showing privacyConsentProvider. Flipping it runs updatePrivacyConsent; the switch is
// off-limits until the settings are readable and while a change is under way. Shows nothing in
// an edition without per-recipient consent, nor for the cloud recipient without cloud sync.
class PrivacyConsentTile : public QWidget {
    Q_OBJECT
public:
    PrivacyConsentTile(di::ProviderContainer* container, DataRecipient recipient, QWidget* parent = nullptr);

    DataRecipient recipient() const { return recipient_; }
    // Whether the edition shows this tile at all.
    bool isOffered() const { return row_ != nullptr; }
    ui::ToggleSwitch* toggle() const { return switch_; }
    bool isBusy() const { return busy_; }

private:
    QCoro::Task<void> readConsent();
    QCoro::Task<void> waitForSettings();
    QCoro::Task<void> change(bool allowed);
    void refresh();

    di::ProviderContainer* container_;
    DataRecipient recipient_;
    ui::ListRow* row_ = nullptr;
    ui::ToggleSwitch* switch_ = nullptr;
    bool consent_ = false;
    bool settingsReady_ = false;
    bool busy_ = false;
};
