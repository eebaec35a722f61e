/*
 * Keeps one process-wide set of hooks, built on first use.
 */
#include "features/conversation_settings/ui/conversation_settings_hooks.h"

ConversationSettingsHooks& ConversationSettingsHooks::current()
{
    static ConversationSettingsHooks hooks;
    return hooks;
}
