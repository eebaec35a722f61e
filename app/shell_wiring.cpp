/*
 * Fills the shell's hook table with lambdas that build the app's chat, settings, balance and
 * export widgets, so the shell can show them through its hooks. No widget is created here: each
 * lambda does its work when its hook is called. Most of them capture the raw container pointer, so
 * the container has to outlive every call through the hooks.
 */
#include "shell_wiring.h"

#include "core/di/provider_container.h"
#include "features/chat/ui/balance/balance_tile.h"
#include "features/chat/ui/balance/rail_balance.h"
#include "features/chat/ui/files/attachment_browser_sheet.h"
#include "features/chat/ui/files/file_manager_sheet.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/export/ui/export_sheet.h"
#include "features/settings/ui/global_settings_list.h"
#include "features/settings/ui/global_settings_sheet.h"
#include "features/sync/ui/file_manager_section.h"
#include "ui/shell/shell_hooks.h"

#include <QPointer>

#include <optional>

void installShellHooks(di::ProviderContainer* container)
{
    ShellHooks& hooks = ShellHooks::current();
    hooks.chatPane = [container](const QString& conversationId, const QString& jumpToMessageId, QWidget* parent) {
        std::optional<QString> jump;
        // An empty message id means no jump and becomes nullopt, so the screen never receives an
        // empty id as a target.
        if (!jumpToMessageId.isEmpty())
            jump = jumpToMessageId;
        auto* screen = new ChatScreen(container, conversationId, jump, parent);
        // The screen is also the connection's context object, so Qt drops the connection with it
        // and the captured pointer is never used after the screen is gone.
        QObject::connect(screen, &ChatScreen::globalSettingsRequested, screen,
            [screen, container] { GlobalSettingsSheet::open(screen, container); });
        QObject::connect(screen, &ChatScreen::attachmentBrowserRequested, screen,
            [screen, container](const QString& id) { AttachmentBrowserSheet::open(screen, container, id); });
        return screen;
    };
    hooks.settingsPage = [container](QWidget* parent) { return GlobalSettingsSheet::content(container, parent); };
    hooks.railFooter = [container](QWidget* parent) { return new RailBalance(container, parent); };
    hooks.drawerFooter = [container](QWidget* parent) { return new BalanceTile(container, parent); };
    hooks.showGlobalSettings = [container](QWidget* context) { GlobalSettingsSheet::open(context, container); };
    GlobalSettingsList::setSectionMaker(GlobalSettingsList::Slot::fileManager, [](di::ProviderContainer* c) {
        // The inner lambda runs later, when the section asks for its sheet. The QPointer turns
        // null if the container is destroyed in between, where a raw pointer would dangle.
        QPointer<di::ProviderContainer> guard(c);
        return new FileManagerSection([guard] { return new FileManagerSheet(guard); });
    });
    hooks.showExport = [container](QWidget* context, const QString& conversationId) {
        ExportSheet::open(context, conversationId, container);
    };
}
