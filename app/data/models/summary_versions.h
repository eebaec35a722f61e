#pragma once

#include "data/models/session_summary.h"

#include <QString>

#include <optional>

// Which version of a conversation's summary stands: the rule every merge applies, and the stamp
// every write of this device carries so that the rule sees it as the newer one.
namespace SummaryVersions {

// Whether `incoming` takes the place of `stored` (nothing stored: it does). A version whose
// vector comes after the stored one's replaces it, one before it never does; of two versions
// written apart (concurrent vectors, or equal vectors over different rows, as earlier builds
// wrote them) the one written later stands, and the row text breaks a tie, so that both devices
// keep the same one whichever merges. A row equal to the stored one changes nothing.
bool replaces(const SessionSummary& incoming, const std::optional<SessionSummary>& stored);

// What is stored once `incoming` arrived over `stored`: the version `replaces` picks, standing on
// top of both, so that a deletion here takes the one that lost as well (this device saw it).
// None when the stored row stays exactly as it is.
std::optional<SessionSummary> settled(
    const SessionSummary& incoming, const std::optional<SessionSummary>& stored);

// `written` (a generation or an edit of `deviceId`) as this device stores it over `stored`: its
// vector holds everything the stored one held and comes after it, and it is stamped now, or
// just past the stored version's stamp when this device's clock is behind it.
SessionSummary stampedOver(const SessionSummary& written, const std::optional<SessionSummary>& stored,
    const QString& deviceId, qint64 nowMs);

} // namespace SummaryVersions
