#pragma once

#include <QString>

#include <optional>

// What merging another device's snapshot did. A report with an error has every count 0 (only
// wroteData still says whether rows were written before it); one whose conversationsUpserted
// is negative stands for a whole-database overwrite, `ownDataStands` telling which side's data
// it put in place.
struct MergeReport {
    int messagesMerged = 0;
    // Snapshot messages that were older than or equal to the ones stored here.
    int duplicates = 0;
    // Conflict records the message merge made or refreshed.
    int conflicts = 0;
    int memoriesMerged = 0;
    int conversationsUpserted = 0;
    int summariesSaved = 0;
    // Snapshot rows of any table that could not be read and were left out; the rows around
    // them merged as usual.
    int unreadable = 0;
    // The merge wrote to the live database, also when it failed afterwards: what it wrote
    // stays, so the deletion log must still be replayed over it.
    bool wroteData = false;
    // An overwrite that put this device's data in the bucket's place, rather than the bucket's
    // data in this device's.
    bool ownDataStands = false;
    std::optional<QString> error;

    static MergeReport failed(const QString& error)
    {
        MergeReport report;
        report.error = error;
        return report;
    }
    // The other side's data replaced this device's.
    static MergeReport overwrite()
    {
        MergeReport report;
        report.conversationsUpserted = -1;
        return report;
    }
    // This device's data replaced the bucket's shared snapshot.
    static MergeReport overwroteBucket()
    {
        MergeReport report = overwrite();
        report.ownDataStands = true;
        return report;
    }

    // Whether the deletion log is to be replayed after this merge: always after one that ran
    // through, and after a failed one that had written rows already, or what the other side
    // still held of deleted data would stay.
    bool needsReplay() const { return !error || wroteData; }

    // One line for the user; the error, when set, is shown by the caller instead.
    QString summary() const;

    bool operator==(const MergeReport&) const = default;
};
