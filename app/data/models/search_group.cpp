/*
 * Dates a search group for its conversation; a hit outranks the update time.
 */
#include "data/models/search_group.h"

QDateTime SearchGroup::latestAt() const
{
    if (!hits.isEmpty())
        return hits.first().message.createdAt();
    if (updatedAt)
        return *updatedAt;
    return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}
