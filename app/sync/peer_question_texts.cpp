#include "sync/peer_question_texts.h"

#include "sync/transport/sync_wire_kinds.h"

namespace peer_question_texts {

namespace {

const QString kWaitingPrefix = QStringLiteral("等待对端「");

// A choice as this device's user reads it: the decider's "its data wins" is the other device's.
QString choiceSeenHere(SyncPolicy decision)
{
    switch (decision) {
    case SyncPolicy::merge:
        return QStringLiteral("智能合并");
    case SyncPolicy::localWins:
        return QStringLiteral("以对端为准");
    case SyncPolicy::remoteWins:
        return QStringLiteral("以本机为准");
    case SyncPolicy::none:
        return QStringLiteral("不同步");
    }
    return QStringLiteral("智能合并");
}

// The asker's settings question left unanswered: "localWins" (its own stay) is what the asker
// sends; this device reads it as the other device keeping its settings.
QString settingsChoiceSeenHere(SyncPolicy fallback)
{
    return fallback == SyncPolicy::remoteWins ? QStringLiteral("采用本机设置")
                                              : QStringLiteral("保留对端设置");
}

QString within(int seconds)
{
    if (seconds >= 60 && seconds % 60 == 0)
        return QString::number(seconds / 60) + QStringLiteral(" 分钟");
    return QString::number(seconds) + QStringLiteral(" 秒");
}

} // namespace

QString waiting(const AskingMessage& asking)
{
    const bool settings = asking.question == QLatin1String("settings");
    const QString what = asking.question == QLatin1String("policy") ? QStringLiteral("选择本次同步方案")
        : settings ? QStringLiteral("选择会话设置以哪一端为准")
                   : QStringLiteral("作出选择");
    const SyncPolicy fallback
        = syncPolicyFromName(asking.fallback).value_or(settings ? SyncPolicy::localWins : SyncPolicy::merge);
    QString text = kWaitingPrefix + asking.fromDevice + QStringLiteral("」") + what;
    if (asking.seconds > 0)
        text += QStringLiteral("（") + within(asking.seconds) + QStringLiteral("后默认")
            + (settings ? settingsChoiceSeenHere(fallback) : choiceSeenHere(fallback)) + QStringLiteral("）");
    return text;
}

QString decided(const QString& fromDevice, SyncPolicy decision)
{
    return QStringLiteral("对端「") + fromDevice + QStringLiteral("」已选定：") + choiceSeenHere(decision)
        + QStringLiteral("，正在同步");
}

bool isWaiting(const QString& info)
{
    return info.startsWith(kWaitingPrefix);
}

} // namespace peer_question_texts
