#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

// Cuts a payload into base64 chunks and sends them one after another, each send awaited, with a
// short pause after every sixteenth chunk so that the event loop gets a turn during a long run.
//
// The messages of a group are built while the pause before it runs (and the first group before
// the first send), so a send only hands a finished message to the channel: building hundreds of
// megabytes of messages no longer adds to the pauses, which the other side sees unchanged.
class ChunkedPayloadSender {
public:
    // Characters of base64 per chunk: a multiple of 4, so every chunk decodes by itself.
    static constexpr qsizetype kChunkChars = 32768;
    // The payload bytes one full chunk carries.
    static constexpr qsizetype kChunkBytes = kChunkChars / 4 * 3;
    static constexpr int kChunksPerPause = 16;
    static constexpr std::chrono::milliseconds kPause { 20 };

    // Builds the message that carries one chunk (its text, whether it closes the run).
    using BuildMessage = std::function<QByteArray(const QString& chunk, bool last)>;
    // Sends one message made by BuildMessage.
    using SendMessage = std::function<QCoro::Task<void>(QByteArray message)>;
    // Waits between groups of chunks; the event loop's timer unless a test gives its own. The
    // wait starts when it is called: work done before the returned task is awaited runs inside
    // the pause.
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    explicit ChunkedPayloadSender(Pause pause = {});

    // Sends `bytes` as standard padded base64 in chunks of kChunkChars characters (an empty
    // payload as one empty, last chunk), each as the message `build` makes of it, and returns how
    // many chunks went out. A failing send ends the run with its error.
    QCoro::Task<int> sendBytes(QByteArray bytes, BuildMessage build, SendMessage send) const;

    // How many chunks a payload of `size` bytes makes.
    static qsizetype chunkCount(qsizetype size);
    // The base64 text of chunk `index` of `bytes`: the same as cutting the text of the whole
    // payload, since a full chunk carries a multiple of 3 bytes.
    static QString chunkText(const QByteArray& bytes, qsizetype index);

private:
    Pause pause_;
};
