/*
 * Names a conflict status for display as text; anything but deferred reads as pending.
 */
#include "data/models/conflict_status.h"

QString toString(ConflictStatus status)
{
    return status == ConflictStatus::deferred ? QStringLiteral("ConflictStatus.deferred")
                                              : QStringLiteral("ConflictStatus.pending");
}
