/*
 * Builds the user's line clause by clause: conflicts get a clause even at zero, while unreadable
 * rows are named only when there are some.
 */
#include "sync/merge_report.h"

QString MergeReport::summary() const
{
    // Leaves early, as an overwrite has no counts worth printing.
    if (conversationsUpserted < 0)
        return ownDataStands ? QStringLiteral("已用本机数据整库覆盖云端")
                             : QStringLiteral("已用对端数据整库覆盖本机");
    QString line = QStringLiteral("自动合并 %1 条消息、%2 条记忆点（重复 %3 条）")
                       .arg(messagesMerged)
                       .arg(memoriesMerged)
                       .arg(duplicates);
    if (conflicts < 1)
        line += QStringLiteral("；无冲突");
    else
        line += QStringLiteral("；%1 处方向冲突待你选择版本").arg(conflicts);
    if (unreadable > 0)
        line += QStringLiteral("；%1 条记录无法读取，已跳过").arg(unreadable);
    return line;
}
