#include "shell_wiring.h"

#include "features/chat/ui/balance/rail_balance.h"
#include "features/chat/ui/create/create_conversation_dialog.h"
#include "features/chat/ui/identity/identity_editor_dialog.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/conversation_settings/ui/conversation_settings_sheet.h"
#include "features/chat/ui/search/search_results_view.h"
#include "features/export/ui/export_sheet.h"
#include "features/settings/ui/global_settings_sheet.h"
#include "ui/shell/shell_hooks.h"

#include <optional>

namespace {

QCoro::Task<void> editIdentity(QWidget* screen, QString conversationId, di::ProviderContainer* container, QString kind)
{
    try {
        auto editing = showIdentityEditorDialog(screen, conversationId, container, kind);
        co_await std::move(editing);
    } catch (const std::exception& e) {
        // The chat shows no message for a failed write; what was written stays.
        qWarning("Editing an identity failed: %s", e.what());
    }
}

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

} // namespace

void installShellHooks(di::ProviderContainer* container)
{
    ShellHooks& hooks = ShellHooks::current();
    hooks.chatPane = [container](const QString& conversationId, const QString& jumpToMessageId, QWidget* parent) {
        std::optional<QString> jump;
        if (!jumpToMessageId.isEmpty())
            jump = jumpToMessageId;
        auto* screen = new ChatScreen(container, conversationId, jump, parent);
        QObject::connect(screen, &ChatScreen::globalSettingsRequested, screen,
            [screen, container] { GlobalSettingsSheet::open(screen, container); });
        QObject::connect(screen, &ChatScreen::conversationSettingsRequested, screen,
            [screen, container](const QString& id) { ConversationSettingsSheet::open(screen, id, container); });
        QObject::connect(screen, &ChatScreen::identityEditorRequested, screen,
            [screen, container](const QString& id, const QString& kind) { editIdentity(screen, id, container, kind); });
        return screen;
    };
    hooks.settingsPage = [container](QWidget* parent) { return GlobalSettingsSheet::content(container, parent); };
    hooks.createConversation = [container](QWidget* context) { return createConversation(context, container); };
    hooks.searchResults = [container](const QString& query,
                              std::function<void(const QString&, const QString&)> onJump, QWidget* parent) {
        return new SearchResultsView(container, query, std::move(onJump), parent);
    };
    hooks.railFooter = [container](QWidget* parent) { return new RailBalance(container, parent); };
    hooks.showExport = [container](QWidget* context, const QString& conversationId) {
        ExportSheet::open(context, conversationId, container);
    };
}
