#pragma once

#include "data/models/conflict_record.h"

#include <QList>

// The outcome of merging one incoming record into a store. The three single-flag results
// are shared constants; a concurrent merge gives a result with no flag set, carrying the
// conflict it wrote (messages) or nothing (memories).
class MergeResult {
public:
    MergeResult() = default;
    MergeResult(bool inserted, bool updated, bool skipped, QList<ConflictRecord> conflicts = {});

    static const MergeResult& insertedResult();
    static const MergeResult& updatedResult();
    static const MergeResult& skippedResult();
    // No flag set, `record` the only conflict.
    static MergeResult conflict(const ConflictRecord& record);

    // The record was new and has been inserted.
    bool inserted() const { return inserted_; }
    // The stored row was replaced or its version vector merged.
    bool updated() const { return updated_; }
    // The incoming version was older than or equal to the stored one; nothing was written.
    bool skipped() const { return skipped_; }
    // The conflict recorded or refreshed by this merge; empty otherwise.
    const QList<ConflictRecord>& conflicts() const { return conflicts_; }

private:
    bool inserted_ = false;
    bool updated_ = false;
    bool skipped_ = false;
    QList<ConflictRecord> conflicts_;
};
