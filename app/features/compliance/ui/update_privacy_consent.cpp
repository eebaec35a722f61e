#include "features/compliance/ui/update_privacy_consent.h"

#include "base/di/provider_container.h"
#include "features/compliance/data/consent_dependents.h"
#include "features/compliance/data/privacy_consent_provider.h"
#include "providers/settings_providers.h"
#include "ui/app_toast.h"
#include "ui/confirm_dialog.h"

#include <QPointer>
#include <QWidget>

namespace {

QCoro::Task<bool> askToGrant(QWidget* view, DataRecipient recipient)
{
    auto asking = ui::ConfirmDialog::ask(view,
        { .title = QStringLiteral("允许向 ") + recipient.label() + QStringLiteral(" 发送数据"),
            .message = recipient.description(),
            .confirmText = QStringLiteral("允许"),
            .cancelText = QStringLiteral("暂不允许") });
    const bool granted = co_await std::move(asking);
    co_return granted;
}

} // namespace

QCoro::Task<void> updatePrivacyConsent(
    QWidget* view, di::ProviderContainer* container, DataRecipient recipient, bool allowed)
{
    QPointer<QWidget> caller(view);
    QPointer<di::ProviderContainer> alive(container);
    if (allowed) {
        auto asking = askToGrant(view, recipient);
        const bool granted = co_await std::move(asking);
        if (!granted || !caller || !alive)
            co_return;
    }
    bool stored = false;
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repo = co_await std::move(reading);
        if (!caller || !alive)
            co_return;
        auto saving = repo->setDataRecipientAllowed(recipient, allowed);
        co_await std::move(saving);
        stored = true;
    } catch (...) {
        // `stored` stays false and the user is told below that it was not saved.
    }
    if (!alive)
        co_return;
    if (!stored) {
        if (caller)
            showAppToast(caller, QStringLiteral("无法保存隐私授权，请重试"), std::chrono::seconds(5), true);
        co_return;
    }
    // Once the value is stored, everything that caches a decision about it is rebuilt, even
    // when the screen that asked has closed meanwhile: a stale AI client or sync service would
    // otherwise keep acting on the old consent.
    container->invalidate(privacyConsentProvider(recipient));
    for (const di::ProviderBase* dependent : ConsentDependent::after(recipient, allowed))
        container->invalidate(*dependent);
}
