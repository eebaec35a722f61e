#pragma once

#include "features/chat/ui/create/member_selection.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QSet>

class ConversationSettings;
class ConversationStore;
class MessageStore;

// The memory code under which a conversation shares its memories: the stored code trimmed and
// upper-cased while memory sync is on, else empty (no role code; never conflicts).
QString memoryCodeOf(const ConversationSettings& settings);

// Month and day of `moment` in local time, "3/7" for the seventh of March.
QString creationDateLabel(const QDateTime& moment);

// Which conversations a member dialog offers.
struct CandidateFilter {
    QSet<QString> excludedIds; // present members
    QSet<QString> takenCodes; // their non-empty codes
};

// Reads every conversation in the store's order (pinned first, then most recently updated) and
// keeps the single conversations that are neither excluded nor empty new conversations (a
// title beginning "新对话" without a live message), nor of a taken code.
QCoro::Task<QList<MemberCandidate>> readMemberCandidates(std::shared_ptr<ConversationStore> conversations,
    std::shared_ptr<MessageStore> messages, CandidateFilter filter);

// `ids` without those whose conversation is gone (deleted while a dialog was open), in order.
QCoro::Task<QStringList> keepExisting(std::shared_ptr<ConversationStore> conversations, QStringList ids);
