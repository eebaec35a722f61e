#pragma once

#include "data/models/search_hit.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The search results of one conversation: its hits (newest first), or none when only the
// title matched.
struct SearchGroup {
    QString conversationId;
    QString title;
    QList<SearchHit> hits;
    // Set only for a group found by its title alone.
    std::optional<QDateTime> updatedAt;

    // The newest hit's creation time; without hits the update time; else the epoch.
    QDateTime latestAt() const;
};
