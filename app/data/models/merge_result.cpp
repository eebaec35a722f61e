/*
 * Builds the outcomes of a merge: three fixed ones handed out by reference, and a conflict outcome
 * made afresh for each record.
 */
#include "data/models/merge_result.h"

MergeResult::MergeResult(bool inserted, bool updated, bool skipped, QList<ConflictRecord> conflicts)
    : inserted_(inserted)
    , updated_(updated)
    , skipped_(skipped)
    , conflicts_(std::move(conflicts))
{
}

const MergeResult& MergeResult::insertedResult()
{
    // Built on the first call, even when threads race for it; the reference stays valid until the
    // program exits.
    static const MergeResult result(true, false, false);
    return result;
}

const MergeResult& MergeResult::updatedResult()
{
    static const MergeResult result(false, true, false);
    return result;
}

const MergeResult& MergeResult::skippedResult()
{
    static const MergeResult result(false, false, true);
    return result;
}

MergeResult MergeResult::conflict(const ConflictRecord& record)
{
    return MergeResult(false, false, false, { record });
}
