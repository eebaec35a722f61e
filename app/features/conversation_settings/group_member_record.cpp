/*
 * Turns member ids into display records by asking two lookup callbacks about each id and passing
 * their answers through the name fallback; the position counted from 1 becomes the colour index.
 */
#include "features/conversation_settings/group_member_record.h"

QColor groupMemberColor(int colorIndex)
{
    static const QRgb colors[] = { 0xFF10B981, 0xFF6366F1, 0xFFF59E0B, 0xFFEC4899, 0xFF06B6D4, 0xFF8B5CF6 };
    // The second modulo keeps negative indices in range: -1 % 6 is -1, which ends as 5. The first
    // member, index 1, takes slot 1, and index 6 wraps to slot 0.
    const int slot = ((colorIndex % 6) + 6) % 6;
    return QColor::fromRgba(colors[slot]);
}

QString groupMemberDisplayName(
    const QString& identityName, const QString& conversationTitle, const QString& id)
{
    const QString name = identityName.trimmed();
    if (!name.isEmpty())
        return name;
    if (!conversationTitle.isEmpty())
        return conversationTitle;
    return id.left(8);
}

QList<GroupMemberRecord> groupMemberRecords(const QStringList& memberIds,
    const std::function<QString(const QString&)>& identityName,
    const std::function<QString(const QString&)>& conversationTitle)
{
    QList<GroupMemberRecord> records;
    for (qsizetype i = 0; i < memberIds.size(); ++i) {
        const QString& id = memberIds.at(i);
        records.append(
            { int(i) + 1, id, groupMemberDisplayName(identityName(id), conversationTitle(id), id) });
    }
    return records;
}
