#include "sync/conversation_merge.h"

#include <algorithm>

namespace {

// Whether the incoming side's edit of one field is the one to keep. `incomingValueOrder` compares
// the two values (above 0: the incoming one sorts after the stored one).
bool incomingEditWins(const std::optional<QDateTime>& stored, const std::optional<QDateTime>& incoming,
    bool incomingIsLater, int incomingValueOrder)
{
    // Equal stamps over different values (two restores, each one past the same stamp, say): the
    // value that sorts last stands, so that both devices keep the same one whichever merges.
    if (stored && incoming)
        return *incoming != *stored ? *incoming > *stored : incomingValueOrder > 0;
    if (incoming)
        return true;
    if (stored)
        return false;
    return incomingIsLater;
}

} // namespace

ConversationMerge::Decision ConversationMerge::decide(
    const Conversation& stored, const Conversation& incoming)
{
    Decision decision;
    // The same write (as its writer stamped it) is no later one, however each side held it.
    // Otherwise the later update as held stays, and of two held alike the one written later: a
    // time from a clock far ahead, held to a bound, outranks no write made after that bound,
    // though as written it lies past every one of them.
    const qint64 incomingWritten = incoming.updatedAsWrittenMs();
    const qint64 storedWritten = stored.updatedAsWrittenMs();
    const qint64 incomingAt = incoming.updatedAt().toMSecsSinceEpoch();
    const qint64 storedAt = stored.updatedAt().toMSecsSinceEpoch();
    decision.order = incomingWritten != storedWritten
        && (incomingAt != storedAt ? incomingAt > storedAt : incomingWritten > storedWritten);
    decision.title = incomingEditWins(stored.titleEditedAt(), incoming.titleEditedAt(), decision.order,
        QString::compare(incoming.title(), stored.title()));
    decision.pinned = incomingEditWins(stored.pinnedEditedAt(), incoming.pinnedEditedAt(), decision.order,
        int(incoming.pinned()) - int(stored.pinned()));
    const auto members = [](const Conversation& c) {
        return QString::number(int(c.isGroup())) + QLatin1Char(' ') + c.memberIds().join(QLatin1Char(','));
    };
    decision.members = incomingEditWins(stored.membersEditedAt(), incoming.membersEditedAt(), decision.order,
        QString::compare(members(incoming), members(stored)));
    decision.restored
        = incoming.restoredAt() && (!stored.restoredAt() || *incoming.restoredAt() > *stored.restoredAt());
    return decision;
}

Conversation ConversationMerge::join(
    const Conversation& stored, const Conversation& incoming, Decision decision)
{
    Conversation::Fields fields = stored.fields();
    if (decision.order) {
        fields.updatedAt = incoming.updatedAt();
        fields.updatedAsWritten = incoming.fields().updatedAsWritten;
    }
    if (decision.title) {
        fields.title = incoming.title();
        fields.titleEditedAt = incoming.titleEditedAt();
    }
    if (decision.pinned) {
        fields.pinned = incoming.pinned();
        fields.pinnedEditedAt = incoming.pinnedEditedAt();
    }
    if (decision.members) {
        fields.isGroup = incoming.isGroup();
        fields.memberIds = incoming.memberIds();
        fields.membersEditedAt = incoming.membersEditedAt();
    }
    // Tombstones dated before the conversation was created here pass it by (it was imported or
    // made again since); an older creation time from elsewhere would let them take it after all.
    // A later one is the other device's own re-creation and comes along.
    if (incoming.createdAsWrittenMs() > stored.createdAsWrittenMs()) {
        fields.createdAt = std::max(stored.createdAt(), incoming.createdAt());
        const qint64 written = incoming.createdAsWrittenMs();
        fields.createdAsWritten
            = written != fields.createdAt.toMSecsSinceEpoch() ? std::optional<qint64>(written) : std::nullopt;
    }
    // Likewise the mark of what a restore or an import brought back: rows that came with it may
    // be on either side by now.
    if (decision.restored)
        fields.restoredAt = incoming.restoredAt();
    return Conversation(std::move(fields));
}

std::optional<Conversation> ConversationMerge::settle(
    const std::optional<Conversation>& stored, const Conversation& incoming)
{
    if (!stored)
        return incoming;
    const Decision decision = decide(*stored, incoming);
    // Equal times keep the row here: both sides then agree without writing anything.
    if (!decision.writes())
        return std::nullopt;
    return join(*stored, incoming, decision);
}
