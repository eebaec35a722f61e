/*
 * Each transfer key owns one entry in a shared map, and append() drives it: it opens the file on
 * the first chunk, decodes and writes each chunk, and on the last one hands the file over and
 * erases the entry. Any failure goes through drop(), which throws, so the code after a check runs
 * only when it passed. Chunks of one key must arrive in order, since none carries a position.
 */
#include "sync/transport/chunked_bytes_receiver.h"

#include "sync/temporary_database_file.h"
#include "sync/transport/base64_chunk.h"

#include <QFile>

#include <stdexcept>

ChunkedBytesReceiver::ChunkedBytesReceiver(QString filePrefix, qint64 maxBytes)
    : filePrefix_(std::move(filePrefix))
    , maxBytes_(maxBytes)
{
}

// Defined here because destroying the unique_ptr needs the complete QFile, which the header only
// declares.
ChunkedBytesReceiver::~ChunkedBytesReceiver() = default;

QString ChunkedBytesReceiver::malformedText()
{
    return QStringLiteral("快照分块不是有效的 base64");
}

QString ChunkedBytesReceiver::tooLargeText()
{
    return QStringLiteral("传输超过 1 GiB 上限");
}

ChunkedBytesReceiver::Partial& ChunkedBytesReceiver::open(const QString& key, bool last)
{
    Partial& partial = partials_[key];
    if (partial.file || partial.discarding)
        return partial;
    try {
        partial.file = std::make_shared<TemporaryDatabaseFile>(filePrefix_);
        partial.out = std::make_unique<QFile>(partial.file->path());
        // Each chunk goes to the system as it comes: a chunk is tens of kilobytes, nothing
        // gains from another copy into a buffer.
        if (!partial.out->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw std::runtime_error(unwritableText(partial.file->path()).toStdString());
    } catch (const std::exception& e) {
        drop(key, last, QString::fromUtf8(e.what()));
    }
    return partial;
}

std::shared_ptr<TemporaryDatabaseFile> ChunkedBytesReceiver::append(
    const QString& key, const QString& chunk, bool last)
{
    const auto found = partials_.find(key);
    if (found != partials_.end() && found->second.discarding) {
        // The last chunk frees the key for a new run; a null result here with `last` true means
        // the run had already failed.
        if (last)
            partials_.erase(found);
        return nullptr;
    }
    Partial& partial = open(key, last);
    // An empty chunk still opened the file above, so a lone empty last chunk yields an empty file.
    if (!chunk.isEmpty()) {
        const qsizetype size = Base64Chunk::decodedSize(chunk);
        if (size < 0)
            drop(key, last, malformedText());
        // Weighed against the room left, never added to what is held.
        if (size > maxBytes_ - partial.size)
            drop(key, last, tooLargeText());
        decoded_.resize(0);
        if (!Base64Chunk::appendDecoded(decoded_, chunk, size))
            drop(key, last, malformedText());
        if (partial.out->write(decoded_) != decoded_.size())
            drop(key, last, unwritableText(partial.file->path()));
        // Counted only after a full write. With a limit of 10 and 8 held, a chunk of 2 passes and
        // one of 3 is dropped.
        partial.size += size;
    }
    if (!last)
        return nullptr;
    const bool written = partial.out->flush();
    partial.out->close();
    if (!written)
        drop(key, last, unwritableText(partial.file->path()));
    std::shared_ptr<TemporaryDatabaseFile> file = std::move(partial.file);
    // This ends the life of `partial`, so the file is moved out first.
    partials_.erase(key);
    return file;
}

void ChunkedBytesReceiver::drop(const QString& key, bool last, const QString& reason)
{
    // A dropped last chunk ends the run; otherwise its remaining chunks are ignored. Either way
    // the partial file goes now.
    if (last) {
        partials_.erase(key);
    } else {
        Partial& partial = partials_[key];
        // Closed before the file's owner is released, as some platforms refuse to delete an open
        // file.
        partial.out.reset();
        partial.file.reset();
        partial.size = 0;
        partial.discarding = true;
    }
    throw std::runtime_error(reason.toStdString());
}

// This also forgets a discard mark, so a later chunk under the key starts a new file.
void ChunkedBytesReceiver::remove(const QString& key)
{
    partials_.erase(key);
}

void ChunkedBytesReceiver::clearAll()
{
    partials_.clear();
}
