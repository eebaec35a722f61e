/*
 * Works out who a message is shown as, in two steps. A caller first gets the identity profile with
 * profileFor(), then hands it to of(), which combines it with the message and the group's member
 * data into a plain value. Both steps recognise a group speaker through the same helper, so the
 * profile and the header agree on who is meant.
 */
#include "features/chat/ui/bubble/speaker_header.h"

#include "settings/chat_identity_store.h"

#include <QRegularExpression>

namespace {

// An absent id and an empty one both count as no speaker, and outside a group an id on the message
// is ignored.
std::optional<QString> groupSpeaker(const ChatMessage& message, bool isGroup)
{
    if (!isGroup || !message.speakerId() || message.speakerId()->isEmpty())
        return std::nullopt;
    return message.speakerId();
}

} // namespace

SpeakerHeader SpeakerHeader::of(const ChatMessage& message, bool isGroup, const QStringList& memberIds,
    const QHash<QString, QString>& memberTitles, const IdentityProfile& profile)
{
    SpeakerHeader out;
    const bool isUser = message.role() == MessageRole::user;
    const std::optional<QString> speaker = groupSpeaker(message, isGroup);

    // The first non-empty candidate wins, so the order is the rule. For a group speaker the member
    // title and the profile name outrank the name stored in the message; otherwise the stored name
    // and the content's lead come before the profile. The last entry is a fixed word, so the label
    // is never empty.
    QStringList candidates;
    if (speaker) {
        candidates << memberTitles.value(*speaker).trimmed() << profile.name;
    }
    candidates << message.speakerName().value_or(QString()).trimmed();
    // Matches a bracketed name only at the very start: "〈Ann〉hello" gives "Ann", while "hello
    // 〈Ann〉" gives nothing.
    static const QRegularExpression lead(QStringLiteral("^\u3008([^\u3009]+)\u3009"));
    const QRegularExpressionMatch m = lead.match(message.content());
    candidates << (m.hasMatch() ? m.captured(1).trimmed() : QString());
    candidates << profile.name;
    candidates << (isUser ? QStringLiteral("用户") : QStringLiteral("AI"));
    for (const QString& c : candidates) {
        if (!c.isEmpty()) {
            out.label = c;
            break;
        }
    }

    // indexOf gives -1 for an id not in the list, which becomes colour 0; the first member gets 1,
    // the fifth 5 and the sixth wraps to 0.
    if (speaker)
        out.colorIndex = (int(memberIds.indexOf(*speaker)) + 1) % 6;
    if (isUser)
        out.identityKind = QStringLiteral("user");
    else if (speaker)
        out.identityKind = QStringLiteral("group:") + *speaker;
    else
        out.identityKind = QStringLiteral("ai");
    if (profile.avatarPath && !profile.avatarPath->isEmpty())
        out.avatarPath = profile.avatarPath;
    return out;
}

// The role is tested before the speaker, so a user's message in a group still gets the user's
// profile.
IdentityProfile SpeakerHeader::profileFor(
    const ChatMessage& message, bool isGroup, const ChatIdentityStore* store)
{
    if (!store)
        return {};
    if (message.role() == MessageRole::user)
        return store->getUser();
    if (const std::optional<QString> speaker = groupSpeaker(message, isGroup))
        return store->getGroupMember(*speaker);
    return store->getAi(message.conversationId());
}

// The number of colours must match the modulo 6 in of(); a shorter list would let an index run
// past its end.
const QList<QColor>& SpeakerHeader::avatarColors()
{
    static const QList<QColor> colors { QColor::fromRgba(0xFF10B981), QColor::fromRgba(0xFF6366F1),
        QColor::fromRgba(0xFFF59E0B), QColor::fromRgba(0xFFEC4899), QColor::fromRgba(0xFF06B6D4),
        QColor::fromRgba(0xFF8B5CF6) };
    return colors;
}
