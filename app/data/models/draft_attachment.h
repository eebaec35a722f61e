#pragma once

#include <QString>

// A file picked in the composer and not yet sent.
struct DraftAttachment {
    // Where the picked file stays reachable (on the desktop the picked file itself).
    QString path;
    // The file's own name as the user picked it; may be empty.
    QString name;

    bool operator==(const DraftAttachment&) const = default;
};
