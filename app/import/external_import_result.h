#pragma once

#include <QString>

// What an import of a file named on the command line came to.
struct ExternalImportResult {
    bool handled = false;
    QString message;
    // The message reports a failure (shown in the error look).
    bool failed = false;
};
