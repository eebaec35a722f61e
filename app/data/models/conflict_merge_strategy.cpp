/*
 * Turns a bulk choice for settling conflicts into its qualified name, for example
 * ConflictMergeStrategy.merge; a value outside the three enumerators gives a null string.
 */
#include "data/models/conflict_merge_strategy.h"

QString toString(ConflictMergeStrategy strategy)
{
    switch (strategy) {
    case ConflictMergeStrategy::local:
        return QStringLiteral("ConflictMergeStrategy.local");
    case ConflictMergeStrategy::remote:
        return QStringLiteral("ConflictMergeStrategy.remote");
    case ConflictMergeStrategy::merge:
        return QStringLiteral("ConflictMergeStrategy.merge");
    }
    return QString();
}
