#pragma once

#include "sync/sync_policy.h"

#include <QString>

struct AskingMessage;

// What a device says while the other device's user is asked how the two sync: the row of the
// waiting device names the other device, what its user is choosing and what happens if nobody
// chooses; once the decision comes, what was chosen.
namespace peer_question_texts {

// "等待对端「乙的电脑」选择本次同步方案（3 分钟后默认智能合并）"; for the settings question
// "等待对端「乙的电脑」选择会话设置以哪一端为准（3 分钟后默认保留对端设置）".
QString waiting(const AskingMessage& asking);
// The decision that ended the wait, as this device reads it ("对端「乙的电脑」已选定：智能合并，正在同步").
// `decision` is seen from the decider.
QString decided(const QString& fromDevice, SyncPolicy decision);
// A wait waits on the other device's user: true for the texts waiting() makes.
bool isWaiting(const QString& info);

} // namespace peer_question_texts
