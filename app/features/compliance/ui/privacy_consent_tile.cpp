#include "features/compliance/ui/privacy_consent_tile.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "features/compliance/data/privacy_consent_provider.h"
#include "features/compliance/ui/update_privacy_consent.h"
#include "providers/settings_providers.h"
#include "ui/list_row.h"
#include "ui/toggle_switch.h"

#include <QPointer>
#include <QVBoxLayout>

PrivacyConsentTile::PrivacyConsentTile(
    di::ProviderContainer* container, DataRecipient recipient, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , recipient_(recipient)
{
    setObjectName(QStringLiteral("PrivacyConsentTile"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const PlatformComplianceConfig config = container->read(platformComplianceProvider);
    const bool offered
        = config.perRecipientConsent && !(recipient == DataRecipient::tencentCos && !config.cloudSyncAllowed);
    if (!offered) {
        hide();
        return;
    }
    row_ = new ui::ListRow(std::nullopt, recipient.label(), recipient.description());
    switch_ = new ui::ToggleSwitch;
    switch_->setAccessibleName(recipient.label());
    row_->setTrailing(switch_);
    column->addWidget(row_);
    // The whole row is the target; the row flips the switch itself first, so both paths
    // put the switch back to the stored consent and ask for the change.
    row_->setClickable(true);
    connect(row_, &ui::ListRow::clicked, this, [this] {
        switch_->setChecked(consent_);
        if (!busy_ && settingsReady_)
            change(!consent_);
    });
    connect(switch_, &QAbstractButton::clicked, this, [this](bool checked) {
        // The switch shows the stored consent, not the click: it moves once the change is done.
        switch_->setChecked(consent_);
        if (!busy_ && settingsReady_)
            change(checked);
    });
    container->onInvalidated(
        privacyConsentProvider(recipient), this, [this](const QString&) { readConsent(); });
    refresh();
    readConsent();
    waitForSettings();
}

QCoro::Task<void> PrivacyConsentTile::readConsent()
{
    QPointer<PrivacyConsentTile> self(this);
    di::ProviderContainer* container = container_;
    bool consent = false;
    try {
        auto reading = container->readAsync(privacyConsentProvider(recipient_));
        consent = co_await std::move(reading);
    } catch (...) {
        consent = false;
    }
    if (!self)
        co_return;
    self->consent_ = consent;
    self->refresh();
}

QCoro::Task<void> PrivacyConsentTile::waitForSettings()
{
    QPointer<PrivacyConsentTile> self(this);
    di::ProviderContainer* container = container_;
    bool ready = false;
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        co_await std::move(reading);
        ready = true;
    } catch (...) {
        // Unreadable settings: the switch stays disabled.
    }
    if (!self)
        co_return;
    self->settingsReady_ = ready;
    self->refresh();
}

QCoro::Task<void> PrivacyConsentTile::change(bool allowed)
{
    QPointer<PrivacyConsentTile> self(this);
    busy_ = true;
    refresh();
    auto updating = updatePrivacyConsent(this, container_, recipient_, allowed);
    co_await std::move(updating);
    if (!self)
        co_return;
    self->busy_ = false;
    self->refresh();
    // A refused question or write leaves the provider as it was: show what is in force.
    self->readConsent();
}

void PrivacyConsentTile::refresh()
{
    if (!switch_)
        return;
    switch_->setChecked(consent_);
    switch_->setEnabled(settingsReady_ && !busy_);
}
