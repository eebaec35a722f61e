/*
 * Fills the shell's hooks and the settings sections with real screens, as lambdas that create a
 * widget or open a sheet when called. makeShellHooks first takes the conversation settings hooks
 * from makeConversationSettingsHooks and gives the chat pane's lambda a copy. The coroutines at
 * the top stand between hooks and features: two turn an exception into a log line, the third turns
 * a merge report into the shell's outcome. Lambdas that hold the container as a plain pointer need
 * it to outlive them.
 */
#include "shell/shell_wiring.h"

#include "base/di/provider_container.h"
#include "features/chat/ui/balance/balance_tile.h"
#include "features/chat/ui/balance/rail_balance.h"
#include "features/chat/ui/create/create_conversation_dialog.h"
#include "features/chat/ui/files/attachment_browser_sheet.h"
#include "features/chat/ui/files/file_manager_sheet.h"
#include "features/chat/ui/identity/identity_editor_dialog.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/chat/ui/search/search_results_view.h"
#include "features/conversation_settings/ui/compression_sheet.h"
#include "features/conversation_settings/ui/conversation_settings_hooks.h"
#include "features/conversation_settings/ui/conversation_settings_sheet.h"
#include "features/export/ui/export_sheet.h"
#include "features/import/ui/import_sheet.h"
#include "features/memory/ui/memories_section.h"
#include "features/settings/ui/global_settings_list.h"
#include "features/settings/ui/global_settings_sheet.h"
#include "features/sync/ui/cos_sync_panel.h"
#include "features/sync/ui/file_manager_section.h"
#include "features/sync/ui/pairing_panel.h"
#include "features/sync/ui/sync_mode_section.h"
#include "shell/shell_hooks.h"
#include "sync/cos_sync_coordinator.h"

#include <QPointer>

#include <optional>

namespace {

// The parameters are values, not references, because the coroutine goes on after the signal
// handler that started it has returned, and its frame then owns the strings. That handler drops
// the task, so no caller would see an exception; it is caught and logged here.
QCoro::Task<void> editIdentity(
    QWidget* screen, QString conversationId, di::ProviderContainer* container, QString kind)
{
    try {
        auto editing = showIdentityEditorDialog(screen, conversationId, container, kind);
        co_await std::move(editing);
    } catch (const std::exception& e) {
        // The chat shows no message for a failed write; what was written stays.
        qWarning("Editing an identity failed: %s", e.what());
    }
}

// A std::exception ends as nullopt, the same answer as a cancelled dialog, so the shell needs no
// separate path for it; only the log tells the two apart.
QCoro::Task<std::optional<QString>> createConversation(QWidget* context, di::ProviderContainer* container)
{
    try {
        auto creating = showCreateConversationDialog(context, container);
        std::optional<QString> id = co_await std::move(creating);
        co_return id;
    } catch (const std::exception& e) {
        // The shell shows no message for a failed write; what was written stays.
        qWarning("Creating a conversation failed: %s", e.what());
        co_return std::nullopt;
    }
}

// The one-tap sync never fails: a refusal or failure comes back as the report's message.
QCoro::Task<ShellSyncOutcome> oneTapSync(QPointer<di::ProviderContainer> container)
{
    // Tested when the sync starts: the guard reads as null if the container was destroyed after
    // the hook was made.
    if (!container)
        co_return ShellSyncOutcome { QStringLiteral("一键同步失败：应用正在关闭"), {} };
    // The local shared_ptr keeps the coordinator alive while this coroutine is suspended in the
    // sync. After the wait only the report is read, not the container.
    std::shared_ptr<CosSyncCoordinator> coordinator = container->read(cosSyncCoordinatorProvider);
    auto syncing = coordinator->syncNow();
    const MergeReport report = co_await std::move(syncing);
    co_return ShellSyncOutcome { report.error, report.summary() };
}

} // namespace

void installSettingsSections()
{
    // The maker captures nothing and gets its container as an argument, so it can be registered
    // before a container exists. The guard goes into the inner function, which may run long after
    // the section was built: a QPointer then reads as null where a plain pointer would dangle.
    GlobalSettingsList::setSectionMaker(GlobalSettingsList::Slot::fileManager, [](di::ProviderContainer* c) {
        QPointer<di::ProviderContainer> guard(c);
        return new FileManagerSection([guard] { return new FileManagerSheet(guard); });
    });
}

ConversationSettingsHooks makeConversationSettingsHooks(di::ProviderContainer* container)
{
    ConversationSettingsHooks settings;
    settings.openCompression = [container](QWidget* context, const QString& conversationId) {
        CompressionSheet::open(context, conversationId, container);
    };
    // Works on the container it is called with, while openCompression uses the one captured above.
    // The group data is set before the section is handed back.
    settings.memoriesSection = [](di::ProviderContainer* c, const QString& conversationId, bool isGroup,
                                   const QList<GroupMemberRecord>& members, QWidget* parent) -> QWidget* {
        auto* section = new MemoriesSection(c, conversationId, parent);
        section->setGroup(isGroup, members);
        return section;
    };
    return settings;
}

// Besides returning the hooks, this registers the cloud page maker with SyncModeSection, an effect
// that is not part of the returned value. batchExport is not assigned, so exporting several
// conversations takes the fallback named in ShellHooks.
ShellHooks makeShellHooks(di::ProviderContainer* container)
{
    const ConversationSettingsHooks settings = makeConversationSettingsHooks(container);
    ShellHooks hooks;
    // The settings hooks are captured by value, since the local they come from ends with this
    // function while panes are made later.
    hooks.chatPane = [container, settings](
                         const QString& conversationId, const QString& jumpToMessageId, QWidget* parent) {
        // An empty id becomes nullopt, so "no jump" differs from a target: "" gives no value, "m7"
        // gives "m7".
        std::optional<QString> jump;
        if (!jumpToMessageId.isEmpty())
            jump = jumpToMessageId;
        auto* screen = new ChatScreen(container, conversationId, jump, parent);
        // The screen is sender and context of these connections, so they end with it and the
        // captured screen pointer is not used after its destruction.
        QObject::connect(screen, &ChatScreen::globalSettingsRequested, screen,
            [screen, container] { GlobalSettingsSheet::open(screen, container); });
        QObject::connect(screen, &ChatScreen::conversationSettingsRequested, screen,
            [screen, container, settings](
                const QString& id) { ConversationSettingsSheet::open(screen, id, container, settings); });
        QObject::connect(screen, &ChatScreen::identityEditorRequested, screen,
            [screen, container](
                const QString& id, const QString& kind) { editIdentity(screen, id, container, kind); });
        QObject::connect(screen, &ChatScreen::attachmentBrowserRequested, screen,
            [screen, container](const QString& id) { AttachmentBrowserSheet::open(screen, container, id); });
        return screen;
    };
    hooks.settingsPage
        = [container](QWidget* parent) { return GlobalSettingsSheet::content(container, parent); };
    hooks.cloudPanel = [container](QWidget* parent) { return new CosSyncPanel(container, false, parent); };
    // The lambda is not a coroutine itself. It passes its captured container as an argument, which
    // the coroutine copies into its own frame, so the running task does not refer back to the
    // lambda.
    hooks.createConversation
        = [container](QWidget* context) { return createConversation(context, container); };
    hooks.searchResults
        = [container](const QString& query, std::function<void(const QString&, const QString&)> onJump,
              QWidget* parent) { return new SearchResultsView(container, query, std::move(onJump), parent); };
    hooks.railFooter = [container](QWidget* parent) { return new RailBalance(container, parent); };
    hooks.drawerFooter = [container](QWidget* parent) { return new BalanceTile(container, parent); };
    hooks.showGlobalSettings
        = [container](QWidget* context) { GlobalSettingsSheet::open(context, container); };
    hooks.showExport = [container](QWidget* context, const QString& conversationId) {
        ExportSheet::open(context, conversationId, container);
    };
    hooks.showImport = [container](QWidget* context) { ImportSheet::open(context, container); };
    // This hook holds a QPointer, not a plain pointer, and oneTapSync checks it on each run, so a
    // sync asked for after the container is gone ends in a message.
    hooks.oneTapSync = [guard = QPointer<di::ProviderContainer>(container)] { return oneTapSync(guard); };
    hooks.pairingPanel = [container](QWidget* parent) { return new PairingPanel(container, parent); };
    // The settings' page of the cloud mode is the screen the shell shows for it, in its page form.
    SyncModeSection::setCloudPageMaker(
        [](di::ProviderContainer* c) -> QWidget* { return CosSyncPanel::hostedPage(c); });
    return hooks;
}
