#include "shell_wiring.h"

#include "features/chat/ui/balance/rail_balance.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/chat/ui/search/search_results_view.h"
#include "features/export/ui/export_sheet.h"
#include "features/settings/ui/global_settings_sheet.h"
#include "ui/shell/shell_hooks.h"

#include <optional>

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
        return screen;
    };
    hooks.settingsPage = [container](QWidget* parent) { return GlobalSettingsSheet::content(container, parent); };
    hooks.searchResults = [container](const QString& query,
                              std::function<void(const QString&, const QString&)> onJump, QWidget* parent) {
        return new SearchResultsView(container, query, std::move(onJump), parent);
    };
    hooks.railFooter = [container](QWidget* parent) { return new RailBalance(container, parent); };
    hooks.showExport = [container](QWidget* context, const QString& conversationId) {
        ExportSheet::open(context, conversationId, container);
    };
}
