/*
 * Puts a question marked destructive to the user and, after a yes, fetches the store and clears
 * it, each step awaited before the next.
 */
#include "features/sync/ui/clear_deletion_log.h"

#include "base/di/provider_container.h"
#include "data/deletion_log/killer_file_store.h"

#include <QPointer>
#include <QWidget>

QCoro::Task<bool> confirmAndClearDeletionLog(
    QWidget* view, di::ProviderContainer* container, ui::ConfirmOptions question)
{
    // The container can go away while the dialog is open, so this is tested after the answer.
    QPointer<di::ProviderContainer> alive(container);
    question.destructive = true;
    auto asking = ui::ConfirmDialog::ask(view, question);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !alive)
        co_return false;
    auto reading = alive->readAsync(killerFileStoreProvider);
    KillerFileStore* store = co_await std::move(reading);
    auto clearing = store->clearLocal();
    co_await std::move(clearing);
    co_return true;
}
