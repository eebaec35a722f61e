/*
 * Labels a time by its local calendar date against a single reading of Clock, so 23:50 seen at
 * 00:10 already reads "昨天".
 */
#include "shell/conversation_list/conversation_time.h"

#include "base/clock.h"

QString formatConversationTime(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDateTime now = Clock::instance().nowLocal();
    const QDate date = local.date();
    if (date == now.date())
        return local.toString(QStringLiteral("HH:mm"));
    if (date == now.addSecs(-24 * 3600).date())
        return QStringLiteral("昨天");
    return QStringLiteral("%1/%2").arg(date.month()).arg(date.day());
}
