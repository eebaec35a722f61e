/*
 * Picks between two versions of a summary and prepares the row to keep; saving it is left to the
 * caller. An arriving version goes through settled, which asks replaces for the winner and gives
 * it the merged vector. A local write goes through stampedOver, which moves both vector and time
 * past the stored ones.
 */
#include "data/models/summary_versions.h"

#include "base/json.h"
#include "data/models/record_reader.h"

#include <algorithm>

namespace SummaryVersions {

bool replaces(const SessionSummary& incoming, const std::optional<SessionSummary>& stored)
{
    if (!stored)
        return true;
    switch (incoming.versionVector().compare(stored->versionVector())) {
    case ClockRelation::after:
        return true;
    case ClockRelation::before:
        return false;
    case ClockRelation::equal:
        // The same version arriving again, its times held here to a later bound as its writer's
        // clock runs ahead, is no later one: nothing moves from merge to merge.
        if (incoming.id() == stored->id() && incoming.summaryText() == stored->summaryText()
            && incoming.userEdited() == stored->userEdited()
            && incoming.sourceMessageCount() == stored->sourceMessageCount())
            return false;
        break;
    case ClockRelation::concurrent:
        break;
    }
    const qint64 incomingAt = incoming.writtenAtMs();
    const qint64 storedAt = stored->writtenAtMs();
    if (incomingAt != storedAt)
        return incomingAt > storedAt;
    // Strictly greater, so two identical texts leave the stored row in place.
    return jsonDump(incoming.toJson()) > jsonDump(stored->toJson());
}

std::optional<SessionSummary> settled(
    const SessionSummary& incoming, const std::optional<SessionSummary>& stored)
{
    if (!stored)
        return incoming;
    const VectorClock both = stored->versionVector().merge(incoming.versionVector());
    if (replaces(incoming, stored))
        return incoming.copyWith({ .versionVector = both });
    // The stored row won. With {a:2} stored, an arriving {a:1} adds nothing and no write is
    // needed; a losing {b:1} still widens the vector to {a:2, b:1}.
    if (both.compare(stored->versionVector()) == ClockRelation::equal)
        return std::nullopt;
    return stored->copyWith({ .versionVector = both });
}

SessionSummary stampedOver(const SessionSummary& written, const std::optional<SessionSummary>& stored,
    const QString& deviceId, qint64 nowMs)
{
    if (!stored)
        return written.copyWith({ .updatedAt = QDateTime::fromMSecsSinceEpoch(
                                      std::max(nowMs, recordTimeMs(written.generatedAt())), Qt::UTC) });
    VectorClock vector = stored->versionVector().merge(written.versionVector());
    // Ticks just when the written vector adds nothing: over {a:3}, a written {a:4} stays, while
    // {a:3} is raised.
    if (vector.compare(stored->versionVector()) != ClockRelation::after)
        vector = vector.tick(deviceId);
    const qint64 before = stored->writtenAtMs();
    // With 1000 stored and a clock at 400, the stamp becomes 1001.
    const qint64 stamp = std::max({ nowMs, recordTimeMs(written.generatedAt()), before + 1 });
    return written.copyWith(
        { .versionVector = std::move(vector), .updatedAt = QDateTime::fromMSecsSinceEpoch(stamp, Qt::UTC) });
}

} // namespace SummaryVersions
