#include "sync/conversation_merge.h"

#include <algorithm>

ConversationMerge::Decision ConversationMerge::decide(
    const Conversation& stored, const Conversation& incoming)
{
    Decision decision;
    decision.order = incoming.updatedAt() > stored.updatedAt();
    const std::optional<QDateTime>& storedEdit = stored.editedAt();
    const std::optional<QDateTime>& incomingEdit = incoming.editedAt();
    if (storedEdit && incomingEdit)
        decision.edits = *incomingEdit > *storedEdit;
    else if (incomingEdit)
        decision.edits = true;
    else if (!storedEdit)
        decision.edits = decision.order;
    return decision;
}

Conversation ConversationMerge::join(
    const Conversation& stored, const Conversation& incoming, Decision decision)
{
    Conversation::Fields fields = stored.fields();
    if (decision.order)
        fields.updatedAt = incoming.updatedAt();
    if (decision.edits) {
        fields.title = incoming.title();
        fields.pinned = incoming.pinned();
        fields.isGroup = incoming.isGroup();
        fields.memberIds = incoming.memberIds();
        fields.editedAt = incoming.editedAt();
    }
    // Tombstones dated before the conversation was created here pass it by (it was imported or
    // made again since); an older creation time from elsewhere would let them take it after all.
    // A later one is the other device's own re-creation and comes along.
    fields.createdAt = std::max(stored.createdAt(), incoming.createdAt());
    return Conversation(std::move(fields));
}
