#pragma once

#include "sync/settings_merge_plan.h"

#include <QCoro/QCoroTask>

#include <memory>

class ConversationStore;

// Merges another device's per-conversation settings into ours. Memory sharing is never a
// question: the two sides' switches and codes are combined. The skip flags stay as they are
// here, and the update time alone is no difference.
namespace SettingsComparator {

SettingsMergePlan plan(const QList<ConversationSettings>& local, const QList<ConversationSettings>& incoming);

// Saves every automatic record, then every conflict: the local record with the combined
// memory fields, taking the incoming values when `preferIncoming`. The first failed save
// ends it with that error; what was saved before stays.
QCoro::Task<void> apply(
    SettingsMergePlan plan, std::shared_ptr<ConversationStore> store, bool preferIncoming);

// Whether the two records differ in anything the user is asked about.
bool differ(const ConversationSettings& a, const ConversationSettings& b);
// `local` with the memory sharing of both sides combined: on when on at either side; of two
// different codes, both devices keep the same one. Its stamp is the later of the two once it
// takes anything from the incoming side.
ConversationSettings combineMemory(const ConversationSettings& local, const ConversationSettings& incoming);
// `local` with the incoming side's values wherever the incoming side wins.
ConversationSettings takeIncoming(const ConversationSettings& local, const ConversationSettings& incoming);

} // namespace SettingsComparator
