#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Joins the base64 chunks of one transfer per device. A run that grows past the size limit, or
// holds a chunk that is not base64, is dropped at once and the rest of that run, up to its last
// chunk, is discarded, so a damaged or oversized payload never reaches the caller in part.
class ChunkedBytesReceiver {
public:
    static constexpr qint64 kDefaultMaxBytes = qint64(1) << 30;

    explicit ChunkedBytesReceiver(qint64 maxBytes = kDefaultMaxBytes);

    // Adds one chunk of `deviceId`'s transfer. Returns the whole payload when `last` is true,
    // none before. Throws std::runtime_error with tooLargeText() when the decoded transfer would
    // pass the limit, and with a text naming the fault for a chunk that is not base64.
    std::optional<QByteArray> append(const QString& deviceId, const QString& chunk, bool last);
    // Drops the device's partial transfer (and the rest of a dropped run).
    void remove(const QString& deviceId);
    void clearAll();

    bool hasPartial(const QString& deviceId) const { return buffers_.contains(deviceId); }
    qint64 maxBytes() const { return maxBytes_; }

    static QString tooLargeText();
    static QString malformedText();

private:
    struct Partial {
        QByteArray bytes;
        // The run was dropped: its chunks are ignored up to the last one.
        bool discarding = false;
    };

    [[noreturn]] void drop(const QString& deviceId, bool last, const QString& reason);

    qint64 maxBytes_;
    QHash<QString, Partial> buffers_;
};
