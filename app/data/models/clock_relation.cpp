/*
 * Gives each relation its fixed text. A value outside the four enumerators matches no case and
 * yields a null QString.
 */
#include "data/models/clock_relation.h"

QString toString(ClockRelation relation)
{
    switch (relation) {
    case ClockRelation::before:
        return QStringLiteral("ClockRelation.before");
    case ClockRelation::after:
        return QStringLiteral("ClockRelation.after");
    case ClockRelation::equal:
        return QStringLiteral("ClockRelation.equal");
    case ClockRelation::concurrent:
        return QStringLiteral("ClockRelation.concurrent");
    }
    return QString();
}
