/*
 * Plays back queued answers in place of file dialogs, recording the request before anything else
 * happens. Both coroutines finish without suspending.
 */
#include "support/scripted_file_dialogs.h"

QCoro::Task<std::optional<QString>> ScriptedFileDialogs::saveFile(SaveRequest request)
{
    saveRequests.push_back(request);
    if (whileSaving)
        whileSaving(request);
    SaveAnswer answer;
    if (!saveAnswers.empty()) {
        answer = saveAnswers.front();
        // A refusing answer stays queued when the request has extensions, so a retry without them
        // gets this same answer and its path.
        if (!(answer.refuseFilter && !request.extensions.isEmpty()))
            saveAnswers.pop_front();
    }
    if (answer.refuseFilter && !request.extensions.isEmpty())
        throw FileDialogError("filter not supported");
    // An empty `bytes` writes nothing; the path is still returned.
    if (answer.path && !request.bytes.isEmpty())
        writeFileAtomically(*answer.path, request.bytes);
    co_return answer.path;
}

QCoro::Task<QStringList> ScriptedFileDialogs::openFiles(OpenRequest request)
{
    openRequests.push_back(request);
    QStringList answer;
    if (!openAnswers.empty()) {
        answer = openAnswers.front();
        openAnswers.pop_front();
    }
    co_return answer;
}
