#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>

class QFile;
class TemporaryDatabaseFile;

// Joins the base64 chunks of one transfer per key (the sync keeps one per connection) into a
// temporary file, written chunk by chunk as they arrive: the file is complete when the last
// chunk is, and a snapshot of hundreds of megabytes is never held in memory. A run that grows
// past the size limit, holds a chunk that is not base64, or cannot be written is dropped at once
// (its file deleted) and the rest of that run, up to its last chunk, is discarded, so a damaged
// or oversized payload never reaches the caller in part.
class ChunkedBytesReceiver {
public:
    static constexpr qint64 kDefaultMaxBytes = qint64(1) << 30;

    // `filePrefix` names the temporary files of this receiver's transfers.
    explicit ChunkedBytesReceiver(QString filePrefix, qint64 maxBytes = kDefaultMaxBytes);
    ~ChunkedBytesReceiver();
    ChunkedBytesReceiver(const ChunkedBytesReceiver&) = delete;
    ChunkedBytesReceiver& operator=(const ChunkedBytesReceiver&) = delete;

    // Adds one chunk of the transfer under `key`. Returns the whole payload's file, written and
    // closed, when `last` is true (it is deleted when the last holder lets it go), none before.
    // Throws std::runtime_error with tooLargeText() when the decoded transfer would pass the
    // limit, with malformedText() for a chunk that is not base64, and with the file's error when
    // it cannot be written.
    std::shared_ptr<TemporaryDatabaseFile> append(const QString& key, const QString& chunk, bool last);
    // Drops the partial transfer under `key` (and the rest of a dropped run): for the end of
    // the connection it came on.
    void remove(const QString& key);
    void clearAll();

    bool hasPartial(const QString& key) const { return partials_.contains(key); }
    qint64 maxBytes() const { return maxBytes_; }

    static QString tooLargeText();
    static QString malformedText();

private:
    struct Partial {
        std::shared_ptr<TemporaryDatabaseFile> file;
        std::unique_ptr<QFile> out;
        qint64 size = 0;
        // The run was dropped: its chunks are ignored up to the last one.
        bool discarding = false;
    };

    // The device's partial transfer, its file created with the first chunk.
    Partial& open(const QString& key, bool last);
    [[noreturn]] void drop(const QString& key, bool last, const QString& reason);

    QString filePrefix_;
    qint64 maxBytes_;
    std::map<QString, Partial> partials_;
    // Each chunk is decoded here and written out; its room is kept from chunk to chunk.
    QByteArray decoded_;
};
