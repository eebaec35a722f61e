#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QWidget;
namespace di {
class ProviderContainer;
}

// Lets the user pick further members for an existing group chat. Offered are the single
// conversations that are not members yet, are not empty new conversations, and whose memory
// code (when memory sync is on) is not the code of a present member; among the offered ones a
// tick on a row removes the other rows of the same code. Gives the ticked ids in ticking
// order; empty when cancelled or when nothing can be added (the toast "没有可添加的会话" says
// so while `context` is shown). Writes nothing: the caller appends the ids to the group.
//   const QStringList added = co_await showGroupMemberPicker(this, group.memberIds(), container);
// Store errors reach the caller.
QCoro::Task<QStringList> showGroupMemberPicker(
    QWidget* context, QStringList memberIds, di::ProviderContainer* container);
