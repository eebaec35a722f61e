#pragma once

#include <QString>

#include <stdexcept>

// A commit of imported messages that a failure stopped after it had stored some of them: the
// caller tells the user what was kept rather than that the import failed as a whole.
class ImportInterrupted : public std::runtime_error {
public:
    // `stored`: messages the commit added or changed before the failure; `reason`: the
    // failure's own text, which what() gives.
    ImportInterrupted(int stored, const QString& reason);

    int stored() const { return stored_; }

    // What a failed import says: "已导入 N 条消息后失败：" and the reason when it had stored
    // any message, else `whenNothingStored` followed by the reason.
    static QString describe(int stored, const QString& reason, const QString& whenNothingStored);

private:
    int stored_ = 0;
};
