#include "sync/transport/chunked_payload_sender.h"

#include "base/timed_pause.h"

#include <QList>

#include <algorithm>

namespace {

QCoro::Task<void> timerPause(std::chrono::milliseconds delay)
{
    // Ends at the end of the process too: a transfer cut off there stops, and its payload goes.
    auto sleeping = pauseFor(delay);
    co_await std::move(sleeping);
}

} // namespace

ChunkedPayloadSender::ChunkedPayloadSender(Pause pause)
    : pause_(pause ? std::move(pause) : Pause(timerPause))
{
}

qsizetype ChunkedPayloadSender::chunkCount(qsizetype size)
{
    return size == 0 ? 1 : (size + kChunkBytes - 1) / kChunkBytes;
}

QString ChunkedPayloadSender::chunkText(const QByteArray& bytes, qsizetype index)
{
    const qsizetype start = index * kChunkBytes;
    const qsizetype length = std::clamp(bytes.size() - start, qsizetype(0), kChunkBytes);
    // Latin-1 is exact for base64 and the cheapest way into a QString.
    return QString::fromLatin1(QByteArray::fromRawData(bytes.constData() + start, length).toBase64());
}

QCoro::Task<int> ChunkedPayloadSender::sendBytes(QByteArray bytes, BuildMessage build, SendMessage send) const
{
    const qsizetype count = chunkCount(bytes.size());
    const auto buildGroup = [&bytes, &build, count](qsizetype first) {
        QList<QByteArray> group;
        const qsizetype end = std::min(count, first + kChunksPerPause);
        group.reserve(end - first);
        for (qsizetype i = first; i < end; ++i)
            group.append(build(chunkText(bytes, i), i == count - 1));
        return group;
    };
    const Pause pause = pause_;
    QList<QByteArray> group = buildGroup(0);
    for (qsizetype first = 0; first < count; first += kChunksPerPause) {
        for (QByteArray& message : group) {
            auto sending = send(std::move(message));
            co_await std::move(sending);
        }
        const qsizetype next = first + kChunksPerPause;
        if (next >= count)
            break;
        // The pause runs from here; the next group is built meanwhile.
        auto pausing = pause(kPause);
        group = buildGroup(next);
        co_await std::move(pausing);
    }
    co_return int(count);
}
