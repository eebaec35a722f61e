#pragma once

#include "import/import_zip_archive.h"
#include "import/json_tree.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Reads the session files of a data archive, and the uploaded files they name, on a thread of
// its own a session ahead of the import, so that reading the archive overlaps with writing the
// copies of the session before. Each session file is decoded there as well.
//
// Only a hint: whatever it has not read (a file beyond the window) the caller reads itself, as
// it would without it, and every failure is handed to the caller at the point where the caller
// would have met it, so the outcome of an import does not depend on it.
class ZipReadAhead {
public:
    struct Session {
        // The decoded session file; null with `error` when it failed, null without when it
        // was not read here.
        std::shared_ptr<const JsonTree> tree;
        std::exception_ptr error;
        // Uploaded files read here, by entry name, and the failures of those that could not be.
        QHash<QString, QByteArray> files;
        QHash<QString, std::exception_ptr> failures;
    };

    // Bytes of uploaded files held ahead of the caller at most.
    static constexpr qint64 kWindowBytes = 4 * 1024 * 1024;
    // Sessions read ahead of the one the caller works on.
    static constexpr int kSessionsAhead = 1;

    // `sessionEntries`: the names of the session files, in the order the caller takes them;
    // `prefix`: the folder of the session index, tried first before an export path.
    ZipReadAhead(std::shared_ptr<ImportZipArchive> archive, QStringList sessionEntries, QString prefix);
    // Stops the thread after the entry it is reading.
    ~ZipReadAhead();
    // Stops the thread of every read-ahead still there, as each one's destruction would: for the
    // end of the process, when an import that was never resumed still holds one. UI thread.
    static void stopAll();
    ZipReadAhead(const ZipReadAhead&) = delete;
    ZipReadAhead& operator=(const ZipReadAhead&) = delete;

    // The n-th session, once read, for the caller to take from; resumes on the caller's thread.
    // Taking it releases the ones before it.
    QCoro::Task<std::shared_ptr<Session>> take(qsizetype n);

private:
    void stop();
    void run();
    // Waits until session n may be read; false when stopped.
    bool waitForRoom(qsizetype n);
    // Reserves room for an uploaded file of `bytes`; false when the window is full.
    bool reserve(qsizetype n, qint64 bytes);
    // Resumes the waiting caller, from the event loop or at the end of the process; under mutex_.
    void wakeWaiter();

    std::shared_ptr<ImportZipArchive> archive_;
    QStringList entries_;
    QString prefix_;

    std::mutex mutex_;
    std::condition_variable room_;
    bool stopped_ = false;
    // The reading thread has read all it will.
    bool over_ = false;
    qsizetype taken_ = -1; // the session the caller works on
    // Sessions read and not yet taken, and how many have been read.
    std::vector<std::shared_ptr<Session>> read_;
    qsizetype readCount_ = 0;
    // The caller waiting for a session that is still being read, until it is read or the
    // reading stops.
    std::coroutine_handle<> waiter_;
    std::vector<qint64> held_; // bytes of uploaded files read for each session
    qint64 heldTotal_ = 0;

    std::thread thread_;
};
