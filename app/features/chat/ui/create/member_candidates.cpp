/*
 * Decides which conversations can be offered as group members, and supplies the memory code and
 * date label that go with them. readMemberCandidates() takes one listing and tests each entry,
 * cheapest test first, so that messages and settings are read just for those still in question.
 * keepExisting() is the later counterpart, run on the ticked ids after the dialog.
 */
#include "features/chat/ui/create/member_candidates.h"

#include "data/models/conversation_settings.h"
#include "data/store/conversation_store.h"
#include "data/store/message_store.h"

namespace {

const QString kNewConversationTitle = QStringLiteral("新对话");

} // namespace

// With sync on, " ab1 " becomes "AB1", so spelling variants compare equal; a missing code gives
// the same empty string as sync turned off.
QString memoryCodeOf(const ConversationSettings& settings)
{
    if (!settings.memorySync())
        return {};
    return settings.memoryCode().value_or(QString()).trimmed().toUpper();
}

QString creationDateLabel(const QDateTime& moment)
{
    // Converted to local time before the date is taken: 23:30 UTC on 6 March is "3/7" at UTC+8.
    const QDate day = moment.toLocalTime().date();
    return QString::number(day.month()) + QLatin1Char('/') + QString::number(day.day());
}

QCoro::Task<QList<MemberCandidate>> readMemberCandidates(std::shared_ptr<ConversationStore> conversations,
    std::shared_ptr<MessageStore> messages, CandidateFilter filter)
{
    auto listing = conversations->watchAllStreamSource();
    const QList<Conversation> all = co_await std::move(listing);
    QList<MemberCandidate> out;
    for (const Conversation& c : all) {
        if (c.isGroup() || filter.excludedIds.contains(c.id()))
            continue;
        // Messages are read just for titles with this prefix; a renamed conversation is offered
        // even when it has no messages.
        if (c.title().startsWith(kNewConversationTitle)) {
            // Only the live rows count: a new conversation whose messages were all deleted is
            // still empty.
            auto reading = messages->readAll(c.id());
            const QList<ChatMessage> live = co_await std::move(reading);
            if (live.isEmpty())
                continue;
        }
        auto settingsReading = conversations->getSettings(c.id());
        const ConversationSettings settings = co_await std::move(settingsReading);
        const QString code = memoryCodeOf(settings);
        // Checks against the present members alone. Two candidates with the same code both pass,
        // and the dialog settles that conflict.
        if (!code.isEmpty() && filter.takenCodes.contains(code))
            continue;
        out.append(MemberCandidate { c.id(), c.title(), code });
    }
    co_return out;
}

QCoro::Task<QStringList> keepExisting(std::shared_ptr<ConversationStore> conversations, QStringList ids)
{
    QStringList out;
    for (const QString& id : std::as_const(ids)) {
        auto reading = conversations->get(id);
        const std::optional<Conversation> found = co_await std::move(reading);
        if (found)
            out.append(id);
    }
    co_return out;
}
