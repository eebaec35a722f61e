#pragma once

#include "data/models/conversation_settings.h"

#include <QList>

// The stored and the arriving settings of one conversation that really differ.
struct SettingsConflict {
    ConversationSettings local;
    ConversationSettings incoming;
};

// Arriving settings sorted into what is written without asking and what the user decides.
struct SettingsMergePlan {
    QList<ConversationSettings> autoApply;
    QList<SettingsConflict> conflicts;

    bool isEmpty() const { return autoApply.isEmpty() && conflicts.isEmpty(); }
};
