/*
 * Turns the live conflict list into a banner count and a delayed automatic sheet. A change of the
 * list sets the banner and runs sync, which starts, restarts or stops the single-shot timer; its
 * timeout leads to open. While sheetOpen_ is set no second sheet opens, whereas suppressed_ holds
 * back only the automatic path, so a click on the banner still works. The screen can go away while
 * a coroutine waits, so they check a QPointer to this object before touching it again.
 */
#include "features/chat/ui/conflict/chat_conflict_prompt.h"

#include "base/di/provider_container.h"
#include "data/store/message_store.h"
#include "features/chat/ui/conflict/conflict_banner.h"
#include "features/chat/ui/conflict/conflict_resolution_sheet.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"

#include <stdexcept>

ChatConflictPrompt::ChatConflictPrompt(
    QWidget* screen, di::ProviderContainer* container, ConflictBanner* banner)
    : QObject(screen)
    , screen_(screen)
    , container_(container)
    , banner_(banner)
{
    timer_.setSingleShot(true);
    timer_.setInterval(1200);
    connect(&timer_, &QTimer::timeout, this, &ChatConflictPrompt::onTimer);
    if (banner_)
        connect(banner_, &ConflictBanner::clicked, this, [this] { open(pending()); });
    watch();
    container_->onInvalidated(conflictsProvider, this, [this](const QString&) { watch(); });
}

void ChatConflictPrompt::watch()
{
    // Without this, reading the same live value again would connect the slot twice.
    disconnect(connection_);
    conflicts_ = container_->read(conflictsProvider);
    connection_
        = connect(conflicts_.get(), &LiveValueBase::changed, this, &ChatConflictPrompt::onConflictsChanged);
    // The signal tells of later changes only; the value already there has to be handled by hand.
    onConflictsChanged();
}

QList<ConflictRecord> ChatConflictPrompt::pending() const
{
    QList<ConflictRecord> list;
    if (!conflicts_ || !conflicts_->hasValue())
        return list;
    for (const ConflictRecord& c : conflicts_->value())
        if (c.status() == ConflictStatus::pending)
            list << c;
    return list;
}

void ChatConflictPrompt::onConflictsChanged()
{
    if (banner_)
        banner_->setCount(int(pending().size()));
    sync();
}

void ChatConflictPrompt::sync()
{
    // An empty list also ends the suppression, so conflicts that arrive later prompt again.
    if (pending().isEmpty()) {
        timer_.stop();
        suppressed_ = false;
        return;
    }
    if (sheetOpen_ || suppressed_)
        return;
    // Every pass restarts the wait: while a reply streams in, the prompt holds back.
    timer_.start();
}

void ChatConflictPrompt::onTimer()
{
    // The timer is not restarted here: after a timeout on a hidden screen, the next sync starts
    // the wait anew.
    if (!screen_ || !screen_->isVisible() || sheetOpen_)
        return;
    QList<ConflictRecord> list = pending();
    if (!list.isEmpty())
        open(std::move(list));
}

QString ChatConflictPrompt::labelOf(ConflictMergeStrategy strategy)
{
    switch (strategy) {
    case ConflictMergeStrategy::local:
        return QStringLiteral("本机");
    case ConflictMergeStrategy::remote:
        return QStringLiteral("对端");
    case ConflictMergeStrategy::merge:
        return QStringLiteral("双方（按时间合并）");
    }
    return {};
}

// Catches nothing, so a failure to open the store or to resolve reaches the caller. The count is
// returned even when the screen has gone and the toast is skipped.
QCoro::Task<int> ChatConflictPrompt::resolve(ConflictMergeStrategy strategy)
{
    QPointer<ChatConflictPrompt> self(this);
    di::ProviderContainer* container = container_;
    auto opening = container->readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> store = co_await std::move(opening);
    auto resolving = store->resolveConflictsBulk(strategy);
    const int resolved = co_await std::move(resolving);
    if (self && self->screen_)
        showAppToast(
            self->screen_, QStringLiteral("已按\"%1\"处理 %2 处差异").arg(labelOf(strategy)).arg(resolved));
    co_return resolved;
}

QCoro::Task<void> ChatConflictPrompt::open(QList<ConflictRecord> conflicts)
{
    if (sheetOpen_ || conflicts.isEmpty() || !screen_ || !screen_->isVisible())
        co_return;
    QPointer<ChatConflictPrompt> self(this);
    // Set before the first wait, so a second click or timeout meanwhile returns at the check
    // above.
    sheetOpen_ = true;
    timer_.stop();

    ConflictResolutionSheet::Callbacks callbacks;
    // The sheet's callbacks hold this object weakly. Once it is gone, resolving throws, since an
    // answer of 0 would look like a run that found nothing.
    callbacks.onResolve = [self](ConflictMergeStrategy strategy) -> QCoro::Task<int> {
        if (!self)
            throw std::runtime_error("会话已关闭");
        auto resolving = self->resolve(strategy);
        const int resolved = co_await std::move(resolving);
        co_return resolved;
    };
    callbacks.onDefer = [self]() -> QCoro::Task<void> {
        if (self && self->screen_)
            self->suppressed_ = true;
        co_return;
    };
    // Keeps the exception so that the steps below run after a failure too; with sheetOpen_ left
    // set, no sheet could open again.
    std::exception_ptr failure;
    try {
        auto* content = new ConflictResolutionSheet(std::move(conflicts), std::move(callbacks));
        ui::BottomSheet* sheet = ui::BottomSheet::open(
            screen_, content, { .initial = 0.6, .min = 0.2, .max = 0.85, .fitContent = true });
        Q_EMIT sheetOpened();
        auto waiting = ui::ModalLayer::waitFor(sheet);
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // The wait lasts as long as the sheet, so members may be used only after this check.
    if (!self)
        co_return;
    sheetOpen_ = false;
    // Conflicts still listed (left over, or a list that has not caught up yet): no more
    // automatic prompts in this screen until the list is empty.
    if (screen_ && !pending().isEmpty())
        suppressed_ = true;
    if (failure)
        qWarning("the conflict sheet could not be shown");
}
