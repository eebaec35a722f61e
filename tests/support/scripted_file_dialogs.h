#pragma once

#include "platform/file_dialogs.h"

#include <QList>

#include <deque>
#include <functional>
#include <optional>

// Answers the app's file dialogs without a window. Install with FileDialogs::setInstance; each
// call records its request and takes the next scripted answer (cancel when none is left).
class ScriptedFileDialogs : public FileDialogs {
public:
    struct SaveAnswer {
        std::optional<QString> path; // nothing: cancelled
        bool refuseFilter = false; // throw FileDialogError when the request has extensions
    };

    std::deque<SaveAnswer> saveAnswers;
    std::deque<QStringList> openAnswers;
    QList<SaveRequest> saveRequests;
    QList<OpenRequest> openRequests;
    // Runs while the save dialog would be open, before the answer (to look at the screen then).
    std::function<void(const SaveRequest&)> whileSaving;

    QCoro::Task<std::optional<QString>> saveFile(SaveRequest request) override;
    QCoro::Task<QStringList> openFiles(OpenRequest request) override;
};
