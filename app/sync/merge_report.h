#pragma once

#include <QString>

#include <optional>

// What merging another device's snapshot did. A report with an error has every count 0; one
// whose conversationsUpserted is negative stands for a whole-database overwrite.
struct MergeReport {
    int messagesMerged = 0;
    // Snapshot messages that were older than or equal to the ones stored here.
    int duplicates = 0;
    // Conflict records the message merge made or refreshed.
    int conflicts = 0;
    int memoriesMerged = 0;
    int conversationsUpserted = 0;
    int summariesSaved = 0;
    std::optional<QString> error;

    static MergeReport failed(const QString& error)
    {
        MergeReport report;
        report.error = error;
        return report;
    }
    static MergeReport overwrite()
    {
        MergeReport report;
        report.conversationsUpserted = -1;
        return report;
    }

    // One line for the user; the error, when set, is shown by the caller instead.
    QString summary() const;

    bool operator==(const MergeReport&) const = default;
};
