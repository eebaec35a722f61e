#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

// Cuts a payload into base64 chunks and sends them one after another, each send awaited, with a
// short pause after every sixteenth chunk so that the event loop gets a turn during a long run.
class ChunkedPayloadSender {
public:
    // Characters of base64 per chunk: a multiple of 4, so every chunk decodes by itself.
    static constexpr qsizetype kChunkChars = 32768;
    static constexpr int kChunksPerPause = 16;
    static constexpr std::chrono::milliseconds kPause { 20 };

    // Sends one chunk: its text and whether it closes the run.
    using SendChunk = std::function<QCoro::Task<void>(QString chunk, bool last)>;
    // Waits between groups of chunks; the event loop's timer unless a test gives its own.
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    explicit ChunkedPayloadSender(Pause pause = {});

    // Sends `bytes` as standard padded base64 in chunks of kChunkChars characters (an empty
    // payload as one empty, last chunk) and returns how many chunks went out. A failing send
    // ends the run with its error.
    QCoro::Task<int> sendBytes(QByteArray bytes, SendChunk sendChunk) const;

private:
    Pause pause_;
};
