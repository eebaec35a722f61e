#include "sync/transport/chunked_payload_sender.h"

#include <QCoro/QCoroTimer>

namespace {

QCoro::Task<void> timerPause(std::chrono::milliseconds delay)
{
    auto sleeping = QCoro::sleepFor(delay);
    co_await std::move(sleeping);
}

} // namespace

ChunkedPayloadSender::ChunkedPayloadSender(Pause pause)
    : pause_(pause ? std::move(pause) : Pause(timerPause))
{
}

QCoro::Task<int> ChunkedPayloadSender::sendBytes(QByteArray bytes, SendChunk sendChunk) const
{
    // Latin-1 is exact for base64 and the cheapest way into a QString chunk by chunk.
    const QByteArray text = bytes.toBase64();
    bytes = QByteArray();
    const qsizetype length = text.size();
    if (length == 0) {
        auto sending = sendChunk(QString(), true);
        co_await std::move(sending);
        co_return 1;
    }
    const qsizetype count = (length + kChunkChars - 1) / kChunkChars;
    const Pause pause = pause_;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype start = i * kChunkChars;
        const QString chunk
            = QString::fromLatin1(text.constData() + start, std::min(kChunkChars, length - start));
        auto sending = sendChunk(chunk, i == count - 1);
        co_await std::move(sending);
        if ((i + 1) % kChunksPerPause == 0 && i + 1 < count) {
            auto pausing = pause(kPause);
            co_await std::move(pausing);
        }
    }
    co_return int(count);
}
