/*
 * Shows one option per sync policy and marks the one that syncBehaviorProvider holds. A click runs
 * choose(), which stores the policy but marks nothing itself; the mark follows when the provider
 * is invalidated and refresh() reads it again.
 */
#include "features/sync/ui/sync_behavior_section.h"

#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "features/sync/ui/sync_behavior_option.h"
#include "sync/save_default_sync_behavior.h"
#include "ui/app_toast.h"
#include "ui/label.h"

SyncBehaviorSection::SyncBehaviorSection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::tune, QStringLiteral("默认同步行为"), parent)
    , container_(container)
{
    setObjectName(QStringLiteral("SyncBehaviorSection"));
    const bool cloud = container_ && container_->read(platformComplianceProvider).cloudSyncAllowed;
    QString note = QStringLiteral("同步时按此行为自动执行，不再每次询问。");
    if (cloud)
        note += QStringLiteral("两个同步方案（P2P/COS）共用此设置。");
    note_ = new ui::Label(note, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    addChild(note_);
    for (const SyncPolicy policy : kAllSyncPolicies) {
        auto* option = new SyncBehaviorOption(policy);
        // The returned task is dropped: a QCoro task starts at once and carries on without its
        // handle. The policy is captured by value, as the loop variable ends with each pass.
        connect(option, &ui::Card::clicked, this, [this, policy] { choose(policy); });
        options_.append(option);
        addChild(option);
    }
    if (container_)
        container_->onInvalidated(syncBehaviorProvider, this, [this](const QString&) { refresh(); });
    // The subscription reports later changes only, so the first mark is set here.
    refresh();
}

SyncBehaviorOption* SyncBehaviorSection::option(SyncPolicy policy) const
{
    for (SyncBehaviorOption* option : options_) {
        if (option->policy() == policy)
            return option;
    }
    return nullptr;
}

QString SyncBehaviorSection::noteText() const
{
    return note_->text();
}

void SyncBehaviorSection::refresh()
{
    // Without a container the merge option is marked as a fallback.
    const SyncPolicy current = container_ ? container_->read(syncBehaviorProvider) : SyncPolicy::merge;
    for (SyncBehaviorOption* option : options_)
        option->setChosen(option->policy() == current);
}

QCoro::Task<void> SyncBehaviorSection::choose(SyncPolicy policy)
{
    // The section may be destroyed while the save is awaited, so both guards live in the
    // coroutine's frame and self is tested before any member is touched again.
    QPointer<SyncBehaviorSection> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container) {
        Q_EMIT choiceFinished();
        co_return;
    }
    bool saved = false;
    try {
        auto saving = saveDefaultSyncBehavior(container, policy);
        co_await std::move(saving);
        saved = true;
    } catch (const std::exception& e) {
        // The behaviour in use stays the stored one; the section says nothing of it.
        qWarning("Saving the sync behaviour failed: %s", e.what());
    }
    if (!self)
        co_return;
    // Reached after a failed save too: the toast is skipped then, but choiceFinished is still
    // emitted.
    if (saved)
        showAppToast(
            this, QStringLiteral("默认同步行为已设为「") + syncPolicyLabel(policy) + QStringLiteral("」"));
    Q_EMIT choiceFinished();
}
