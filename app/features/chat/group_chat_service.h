#pragma once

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
