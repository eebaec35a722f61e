#pragma once

#include <QString>

// What one replay of a deletion log did.
struct ReplayResult {
    int conversationsDeleted = 0;
    int messagesDeleted = 0;
    // Tombstones that found nothing to delete, or whose deletion failed.
    int skipped = 0;

    QString toString() const
    {
        return QStringLiteral("会话删除 %1 · 消息删除 %2 · 跳过 %3")
            .arg(conversationsDeleted)
            .arg(messagesDeleted)
            .arg(skipped);
    }

    bool operator==(const ReplayResult&) const = default;
};
