/*
 * Follows the stored conversation list, keeps the open conversation and its chat pane in step, and
 * runs the actions on conversations. start() makes the first read; after that each invalidation
 * leads to another, and refreshConversations passes the result to the View callbacks. Every change
 * of the open conversation goes through select(), which publishes the id, tells the view and
 * rebuilds the pane. The actions are coroutines, and the controller, the shell or the container
 * may be destroyed while one waits, so they hold QPointers and check them after a wait. Hooks
 * replace the built-in behaviour where they are set.
 */
#include "shell/shell_controller.h"

#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "base/live_value.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/deletion_room_error.h"
#include "data/models/message_window.h"
#include "data/models/new_ids.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "settings/sync_mode.h"
#include "shell/conversation_list/conversation_dialogs.h"
#include "shell/empty_conversation_cleanup.h"
#include "shell/shell_hooks.h"
#include "ui/app_toast.h"
#include "ui/label.h"

#include <QLayout>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <exception>

// Only registers for invalidations; nothing is read until start(). The View callbacks are called
// without a check, so each one must be set, or std::function throws. The controller is a child of
// `shell` and goes with it. Without a container no list is read.
ShellController::ShellController(
    QWidget* shell, di::ProviderContainer* container, ShellHooks hooks, QWidget* chatHost, View view)
    : QObject(shell)
    , shell_(shell)
    , container_(container)
    , hooks_(std::move(hooks))
    , chatHost_(chatHost)
    , view_(std::move(view))
{
    if (container_) {
        container_->onInvalidated(conversationsProvider, this, [this](const QString&) {
            // Re-read once the invalidation has finished: it may still be walking its graph.
            QTimer::singleShot(0, this, &ShellController::watchConversations);
        });
    }
}

ShellController::~ShellController() = default;

void ShellController::start()
{
    watchConversations();
}

// Needs both: the platform must allow cloud sync and the chosen mode must be cos, so a cos setting
// counts for nothing where the platform forbids it.
bool ShellController::isCloudMode() const
{
    if (!container_)
        return false;
    return container_->read(platformComplianceProvider).cloudSyncAllowed
        && container_->read(syncModeProvider) == SyncMode::cos;
}

QWidget* ShellController::makePlaceholder(const QString& text, QWidget* parent)
{
    auto* label = new ui::Label(text, ui::TextStyle::body, ui::ColorRole::textSecondary, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(24, 0, 24, 0);
    return label;
}

QWidget* ShellController::makeSearchResults(const QString& query,
    std::function<void(const QString& conversationId, const QString& messageId)> open, QWidget* parent)
{
    if (const auto& hook = hooks_.searchResults)
        return hook(query, std::move(open), parent);
    return makePlaceholder(QStringLiteral("消息搜索暂未开放"), parent);
}

void ShellController::standIn(const QString& function)
{
    if (shell_)
        showAppToast(shell_, function + QStringLiteral("功能暂未开放，敬请期待"));
}

// ---- the stored list and the selection ----------------------------------------------------

void ShellController::watchConversations()
{
    if (!container_)
        return;
    // The old list is let go first, or its later changes would still trigger a refresh beside the
    // new one. On the first call the connection is empty and this does nothing.
    disconnect(liveConnection_);
    try {
        live_ = container_->read(conversationsProvider);
    } catch (...) {
        live_.reset();
        view_.showError(QStringLiteral("加载失败: ") + errorText(std::current_exception()));
        return;
    }
    liveConnection_
        = connect(live_.get(), &LiveValueBase::changed, this, &ShellController::refreshConversations);
    refreshConversations();
}

void ShellController::refreshConversations()
{
    if (!live_)
        return;
    if (live_->hasError()) {
        view_.showError(QStringLiteral("加载失败: ") + live_->errorText());
        return;
    }
    if (!live_->hasValue()) {
        // A re-read after a change keeps the rows on screen until the new list arrives.
        if (!loaded_)
            view_.showLoading();
        return;
    }
    loaded_ = true;
    conversations_ = live_->value();
    QList<ConversationItem> rows;
    rows.reserve(conversations_.size());
    for (const Conversation& c : conversations_)
        rows.append(ConversationItem::from(c));
    view_.showRows(rows);
    runStartupSelection();
}

// Runs its search once, on the first loaded list that finds nothing open. A conversation with
// pending attachments wins over one whose title begins with the new-conversation words, wherever
// the two stand in the list; within each group the first in list order opens. With an ordinary
// conversation A, a new one B and a draft in C, C opens; without the draft, B does.
void ShellController::runStartupSelection()
{
    if (!selectedId_.isEmpty() || firstSelectionDone_ || !loaded_ || !container_)
        return;
    // Set before the search, so a search that finds nothing also counts, and later list updates do
    // not open a conversation on their own.
    firstSelectionDone_ = true;
    // Pending attachments exist only for conversations that the composer has touched.
    for (const Conversation& c : conversations_) {
        if (!container_->hasValue(draftAttachmentsProvider, c.id()))
            continue;
        const auto drafts = container_->get(draftAttachmentsProvider, c.id());
        if (drafts && drafts->hasValue() && !drafts->value().isEmpty()) {
            select(c.id());
            return;
        }
    }
    for (const Conversation& c : conversations_) {
        if (c.title().startsWith(QStringLiteral("新对话"))) {
            select(c.id());
            return;
        }
    }
    view_.nothingToOpen();
}

// An empty id closes the open conversation and shows the placeholder; the provider is then left as
// it is. Selecting the id already open is not skipped, because jumpToMessage relies on it to reach
// another message in the same conversation.
void ShellController::select(const QString& id)
{
    selectedId_ = id;
    if (container_ && !id.isEmpty())
        container_->setState(currentConversationIdProvider, id);
    view_.selectionChanged();
    rebuildChatPane();
}

void ShellController::jumpToMessage(const QString& conversationId, const QString& messageId)
{
    // Recorded before select(), since rebuildChatPane reads both to decide where the pane opens.
    jumpConversationId_ = conversationId;
    jumpMessageId_ = messageId;
    select(conversationId);
}

// Replaces the pane only when its key changes, so selecting the open conversation again keeps the
// pane with its state. Conversation c1 has the key "c1-", and after a jump to message m7 "c1-m7",
// which makes a new pane. The jump applies only to its own conversation and stays recorded until
// the next jump, so returning to c1 gives "c1-m7" again.
void ShellController::rebuildChatPane()
{
    const QString jump = selectedId_ == jumpConversationId_ ? jumpMessageId_ : QString();
    const QString key = selectedId_.isEmpty() ? QString() : selectedId_ + QStringLiteral("-") + jump;
    // chatPane_ turns null if the pane is deleted elsewhere, and an equal key then still builds a
    // new one.
    if (chatPane_ && key == chatKey_)
        return;
    chatKey_ = key;
    delete chatPane_;
    QWidget* pane = nullptr;
    if (selectedId_.isEmpty()) {
        pane = makePlaceholder(QStringLiteral("请选择或新建一个会话"), chatHost_);
    } else if (const auto& factory = hooks_.chatPane) {
        pane = factory(selectedId_, jump, chatHost_);
    } else {
        pane = makePlaceholder(QStringLiteral("聊天界面暂未接入"), chatHost_);
    }
    pane->setObjectName(QStringLiteral("ChatPane"));
    chatHost_->layout()->addWidget(pane);
    pane->show();
    chatPane_ = pane;
}

// ---- conversation actions -----------------------------------------------------------------

QCoro::Task<void> ShellController::createBlankConversation()
{
    // Everything used after a wait lives in the coroutine's own frame, since `this` may be gone by
    // then.
    QPointer<ShellController> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        const Conversation blank = Conversation::create(
            QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("新对话"));
        auto writing = store->upsert(blank);
        co_await std::move(writing);
        if (self)
            self->select(blank.id());
    } catch (const std::exception& e) {
        qWarning("Could not create the first conversation: %s", e.what());
    }
}

// Leaves the open conversation before opening the next: removeIfLeftEmpty gets the outgoing id
// first, and select() runs only when that has finished. `id` is taken by value because a reference
// could dangle once the coroutine is suspended.
QCoro::Task<void> ShellController::switchConversation(QString id)
{
    if (id == selectedId_)
        co_return;
    QPointer<ShellController> self(this);
    QPointer<di::ProviderContainer> container = container_;
    const QString outgoing = selectedId_;
    if (!outgoing.isEmpty() && container) {
        try {
            auto leaving = removeIfLeftEmpty(container, outgoing);
            co_await std::move(leaving);
        } catch (const std::exception& e) {
            // The switch ends here; the conversation being left stays open.
            qWarning("Switching conversations failed: %s", e.what());
            co_return;
        }
    }
    if (self)
        self->select(id);
}

// Gets an id from the hook's dialog, or without a hook writes a new conversation itself; both
// paths meet at the end, where a missing or empty id opens nothing.
QCoro::Task<void> ShellController::createConversation()
{
    QPointer<ShellController> self(this);
    std::optional<QString> id;
    // A copy: the hook may be a coroutine whose captures must outlive this controller.
    if (const auto dialog = hooks_.createConversation) {
        if (!shell_)
            co_return;
        auto asking = dialog(shell_);
        id = co_await std::move(asking);
    } else {
        QPointer<di::ProviderContainer> container = container_;
        if (!container)
            co_return;
        try {
            auto opening = container->readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> store = co_await std::move(opening);
            const Conversation created = Conversation::create(newConversationId(), QStringLiteral("新对话"));
            auto writing = store->upsert(created);
            co_await std::move(writing);
            id = created.id();
        } catch (const std::exception& e) {
            if (self && self->shell_)
                showAppToast(self->shell_, QStringLiteral("新建会话失败：") + QString::fromUtf8(e.what()),
                    std::chrono::seconds(5), true);
            co_return;
        }
    }
    if (id && !id->isEmpty() && self) {
        self->view_.created();
        self->select(*id);
    }
}

// `item` is a snapshot taken when the action was asked for, so the edits work on the stored
// conversation instead. A key other than the four handled here changes nothing. Errors that reach
// the outer catch are only logged.
QCoro::Task<void> ShellController::runAction(ConversationItem item, QString key)
{
    if (key == QLatin1String("export")) {
        // At once, without reading the store first.
        showExport(item.id);
        co_return;
    }
    QPointer<ShellController> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        if (!self || !self->shell_)
            co_return;
        if (key == QLatin1String("pin")) {
            // Flips the stored value at the time of the edit, not the one in `item`: if the
            // conversation was pinned elsewhere meanwhile, this unpins it.
            auto writing = store->edit(item.id, [](const Conversation& stored) {
                return Conversation::Changes { .pinned = !stored.pinned() };
            });
            co_await std::move(writing);
        } else if (key == QLatin1String("rename")) {
            auto asking = showRenameDialog(self->shell_, item.title);
            const std::optional<QString> title = co_await std::move(asking);
            // An empty title would leave a row without a name: the answer is ignored.
            if (!title || title->isEmpty())
                co_return;
            auto writing = store->edit(item.id, [renamed = *title](const Conversation&) {
                return Conversation::Changes { .title = renamed };
            });
            co_await std::move(writing);
        } else if (key == QLatin1String("delete")) {
            auto asking = showDeleteConfirmDialog(self->shell_, item.title);
            const bool confirmed = co_await std::move(asking);
            if (!confirmed)
                co_return;
            auto deleting = store->deleteConversation(item.id);
            try {
                co_await std::move(deleting);
            } catch (const DeletionRoomError& refused) {
                // Nothing went: the user is told why, and how many could.
                if (self && self->shell_)
                    showAppToast(self->shell_, QStringLiteral("删除失败：") + refused.message(),
                        std::chrono::seconds(5), true);
                co_return;
            }
            if (!self)
                co_return;
            // Closes the pane only if the deleted conversation is open now; the user may have
            // switched while the dialog or the deletion was waiting.
            if (self->selectedId_ == item.id)
                self->select({});
            if (self->view_.announceDeletes && self->shell_)
                showAppToast(
                    self->shell_, QStringLiteral("已删除会话「") + item.title + QStringLiteral("」"));
        }
    } catch (const std::exception& e) {
        qWarning("Conversation action %s failed: %s", qPrintable(key), e.what());
    }
}

// Deletion can succeed in part, so the result lists decide what follows. With three ids of which
// one fails, the pane closes if its conversation is among the deleted two, and the toast gives the
// first error instead of a count.
QCoro::Task<void> ShellController::batchDeleteConversations(QStringList ids)
{
    QPointer<ShellController> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    ConversationStore::BatchDeletion deletion;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        // The whole selection in one call: one transaction, one save of the deletion log.
        auto deleting = store->deleteConversations(ids);
        deletion = co_await std::move(deleting);
    } catch (const std::exception& e) {
        // An exception counts as failure of the whole selection, so the code below reports it like
        // any other failed deletion.
        deletion.failed = ids;
        deletion.firstError = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (deletion.deleted.contains(self->selectedId_))
        self->select({});
    // Those that went stay gone; the list shows what is left.
    if (!deletion.failed.isEmpty()) {
        if (self->shell_)
            showAppToast(self->shell_, QStringLiteral("删除失败：") + deletion.firstError,
                std::chrono::seconds(5), true);
        co_return;
    }
    if (self->view_.announceDeletes && self->shell_)
        showAppToast(self->shell_, QStringLiteral("已删除 %1 个会话").arg(ids.size()));
}

QCoro::Task<void> ShellController::batchExportConversations(QStringList ids)
{
    QPointer<ShellController> self(this);
    QPointer<di::ProviderContainer> container = container_;
    try {
        BatchExportResult result;
        // A copy: the hook may be a coroutine whose captures must outlive this controller.
        if (const auto hook = hooks_.batchExport) {
            auto exporting = hook(ids);
            result = co_await std::move(exporting);
        } else {
            if (!container)
                co_return;
            auto exporting = exportConversationsByIds(container, ids);
            result = co_await std::move(exporting);
        }
        // No path means no toast. The path is filled in last, so a "%1" inside it is not taken for
        // a placeholder.
        if (self && self->shell_ && result.path)
            showAppToast(self->shell_,
                QStringLiteral("已导出 %1 个会话到：%2").arg(result.count).arg(*result.path),
                std::chrono::seconds(5));
    } catch (const std::exception& e) {
        if (self && self->shell_)
            showAppToast(self->shell_, QStringLiteral("导出失败：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(5), true);
    }
}

// Lets one sync run at a time: syncing_ is set before the first wait, so a second call returns at
// the top. The outcome is reported by its message when there is one, else by its summary.
QCoro::Task<void> ShellController::oneTapSync()
{
    if (syncing_)
        co_return;
    const auto hook = hooks_.oneTapSync;
    if (!hook) {
        standIn(QStringLiteral("一键同步"));
        co_return;
    }
    QPointer<ShellController> self(this);
    syncing_ = true;
    view_.syncBusy(true);
    try {
        auto running = hook();
        const ShellSyncOutcome outcome = co_await std::move(running);
        if (self && self->shell_) {
            if (outcome.message)
                showAppToast(self->shell_, *outcome.message, std::chrono::seconds(5), true);
            else
                showAppToast(self->shell_, QStringLiteral("同步完成 · ") + outcome.summary);
        }
    } catch (const std::exception& e) {
        if (self && self->shell_)
            showAppToast(self->shell_, QStringLiteral("同步失败：") + QString::fromUtf8(e.what()),
                std::chrono::seconds(5), true);
    }
    // Reached after success and after a caught failure alike, so the view gets its false for the
    // true above.
    if (self && self->syncing_) {
        self->syncing_ = false;
        self->view_.syncBusy(false);
    }
}

void ShellController::showImport()
{
    if (const auto& hook = hooks_.showImport)
        hook(shell_);
    else
        standIn(QStringLiteral("导入对话"));
}

void ShellController::showExport(const QString& conversationId)
{
    if (const auto& hook = hooks_.showExport)
        hook(shell_, conversationId);
    else
        standIn(QStringLiteral("导出对话"));
}
