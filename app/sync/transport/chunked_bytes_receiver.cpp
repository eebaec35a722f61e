#include "sync/transport/chunked_bytes_receiver.h"

#include "sync/transport/base64_chunk.h"

#include <stdexcept>

ChunkedBytesReceiver::ChunkedBytesReceiver(qint64 maxBytes)
    : maxBytes_(maxBytes)
{
}

QString ChunkedBytesReceiver::malformedText()
{
    return QStringLiteral("快照分块不是有效的 base64");
}

QString ChunkedBytesReceiver::tooLargeText()
{
    return QStringLiteral("传输超过 1 GiB 上限");
}

std::optional<QByteArray> ChunkedBytesReceiver::append(
    const QString& deviceId, const QString& chunk, bool last)
{
    Partial& partial = buffers_[deviceId];
    if (partial.discarding) {
        if (last)
            buffers_.remove(deviceId);
        return std::nullopt;
    }
    if (!chunk.isEmpty()) {
        const qsizetype size = Base64Chunk::decodedSize(chunk);
        if (size < 0)
            drop(deviceId, last, malformedText());
        if (partial.bytes.size() + size > maxBytes_)
            drop(deviceId, last, tooLargeText());
        if (!Base64Chunk::appendDecoded(partial.bytes, chunk, size))
            drop(deviceId, last, malformedText());
    }
    if (!last)
        return std::nullopt;
    QByteArray bytes = std::move(partial.bytes);
    buffers_.remove(deviceId);
    return bytes;
}

void ChunkedBytesReceiver::drop(const QString& deviceId, bool last, const QString& reason)
{
    // A dropped last chunk ends the run; otherwise its remaining chunks are ignored.
    if (last)
        buffers_.remove(deviceId);
    else
        buffers_[deviceId] = Partial { QByteArray(), true };
    throw std::runtime_error(reason.toStdString());
}

void ChunkedBytesReceiver::remove(const QString& deviceId)
{
    buffers_.remove(deviceId);
}

void ChunkedBytesReceiver::clearAll()
{
    buffers_.clear();
}
