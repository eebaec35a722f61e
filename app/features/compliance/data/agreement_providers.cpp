/*
 * Serves the agreement gate with two asynchronous reads, the acceptance flag and the agreement
 * text, and with the one write that sets the flag. Both the read and the write go through the
 * settings repository with the same compliance configuration, and the write ends by invalidating
 * the flag's provider.
 */
#include "features/compliance/data/agreement_providers.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "platform/app_assets.h"
#include "providers/settings_providers.h"

#include <QPointer>

const di::AsyncProvider<bool> agreementAcceptedProvider(
    "agreementAcceptedProvider", [](di::Ref ref) -> QCoro::Task<bool> {
        std::shared_ptr<SettingsRepository> repo = co_await ref.watchAsync(settingsRepositoryProvider);
        const PlatformComplianceConfig config = ref.watch(platformComplianceProvider);
        co_return repo->isAgreementAccepted(config);
    });

const di::AsyncProvider<QString> disclaimerTextProvider(
    "disclaimerTextProvider", [](di::Ref ref) -> QCoro::Task<QString> {
        const PlatformComplianceConfig config = ref.watch(platformComplianceProvider);
        co_return loadAssetText(config.disclaimerAsset);
    });

QCoro::Task<void> saveAgreementAccepted(di::ProviderContainer* container)
{
    // The container can be destroyed during either wait, so it is tested after each one before it
    // is used again.
    QPointer<di::ProviderContainer> alive(container);
    auto reading = container->readAsync(settingsRepositoryProvider);
    std::shared_ptr<SettingsRepository> repo = co_await std::move(reading);
    if (!alive)
        co_return;
    const PlatformComplianceConfig config = container->read(platformComplianceProvider);
    auto saving = repo->setAgreementAccepted(config);
    co_await std::move(saving);
    if (!alive)
        co_return;
    // Must follow the finished write: invalidated earlier, a re-read could still find the old
    // flag.
    container->invalidate(agreementAcceptedProvider);
}
