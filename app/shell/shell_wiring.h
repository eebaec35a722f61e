#pragma once

#include "features/conversation_settings/ui/conversation_settings_hooks.h"
#include "shell/shell_hooks.h"

namespace di {
class ProviderContainer;
}

// Puts the sections that the settings list takes from other screens (the file manager) in place.
void installSettingsSections();

// The conversation settings sheet's hooks filled with the screens that exist, over the app's
// container.
ConversationSettingsHooks makeConversationSettingsHooks(di::ProviderContainer* container);

// The shell's hooks filled with the screens that exist, over the app's container. What is left
// empty keeps the shell's stand-in.
ShellHooks makeShellHooks(di::ProviderContainer* container);
