#pragma once

#include <QString>

#include <stdexcept>

// A failure reported by SQLite. what() is SQLite's own message for the failed call, which is
// the text the rest of the app shows or matches; the codes are kept for callers that branch.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const QString& message, int code = 1, int extendedCode = 1);

    QString message() const { return QString::fromUtf8(what()); }
    // Primary result code (SQLITE_CONSTRAINT, SQLITE_ERROR, ...).
    int code() const { return code_; }
    int extendedCode() const { return extendedCode_; }

private:
    int code_;
    int extendedCode_;
};
