#pragma once

#include "core/di/provider.h"
#include "core/live_value.h"

#include <QString>

// Everything one member's turn of a group chat needs. For now only the cleaning of speaker
// markers, which every message bubble applies to model output as well.
class GroupChatService {
public:
    // Removes the speaker markers that models like to repeat at the start of an answer: a
    // "〈name〉" lead, <msg from="…"> and </msg> tags, and a short "name:" lead; at most 20 rounds,
    // until a round changes nothing. A closing </msg> at the very end goes too. Never fails.
    static QString stripRepeatedNamePrefixes(const QString& text);
};

// By member conversation id: the role prompt under which that conversation speaks in groups —
// its stored group role prompt when there is one, else its own system prompt, merged with those
// of the conversations sharing its memory code. Loading at first, then one value; a failure
// arrives through fail(). Rebuilt when a store is; after saving a group role prompt, invalidate
// the entry of that id.
extern const di::Family<LiveValue<QString>> effectiveGroupRolePromptProvider;
