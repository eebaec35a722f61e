/*
 * Gives every caller one shared signal object.
 */
#include "data/store/conflict_table_changes.h"

ConflictTableChanges& ConflictTableChanges::instance()
{
    // Never deleted, so references stay valid through static destruction.
    static ConflictTableChanges* changes = new ConflictTableChanges();
    return *changes;
}
