#include "shell_wiring.h"

#include "features/chat/ui/screen/chat_screen.h"
#include "ui/shell/shell_hooks.h"

#include <optional>

void installShellHooks(di::ProviderContainer* container)
{
    ShellHooks& hooks = ShellHooks::current();
    hooks.chatPane = [container](const QString& conversationId, const QString& jumpToMessageId, QWidget* parent) {
        std::optional<QString> jump;
        if (!jumpToMessageId.isEmpty())
            jump = jumpToMessageId;
        return new ChatScreen(container, conversationId, jump, parent);
    };
}
