#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One member of a group chat as the conversation settings show it: its place in the member
// list (counted from 1, which picks its colour), the member conversation's id, and the name to
// show.
struct GroupMemberRecord {
    int colorIndex = 0;
    QString id;
    QString name;

    bool operator==(const GroupMemberRecord&) const = default;
};

// The colour of a member: six colours that repeat, picked by colorIndex modulo 6.
QColor groupMemberColor(int colorIndex);

// The first non-blank of: the member's group identity name (trimmed), the title of its
// conversation, the first eight characters of its id.
QString groupMemberDisplayName(
    const QString& identityName, const QString& conversationTitle, const QString& id);

// The records of `memberIds` in their order; `identityName` and `conversationTitle` answer for
// one id (empty when unknown).
QList<GroupMemberRecord> groupMemberRecords(const QStringList& memberIds,
    const std::function<QString(const QString&)>& identityName,
    const std::function<QString(const QString&)>& conversationTitle);
