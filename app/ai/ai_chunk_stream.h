#pragma once

#include "ai/ai_stream_chunk.h"

#include <QCoro/QCoroTask>

#include <optional>

// A streamed chat reply, read piece by piece.
//
// We use a pull object rather than QCoro::AsyncGenerator: a generator can only be abandoned
// between two pieces (its owner is suspended while it waits), whereas a user's "stop" has to drop
// the connection at once, also while the service is still silent.
//
// Usage: `while (auto chunk = co_await stream->next()) { ... }`. The contract every source keeps:
// - Nothing is sent before the first next(); one next() at a time.
// - next() gives the pieces in order, then std::nullopt when the reply ended, or throws the
//   stream's failure after every piece received before it.
// - cancel() may be called at any time on the UI thread: pieces not yet taken are dropped and a
//   pending or later next() fails with AiRequestError "request cancelled" (a failure that already
//   ended the stream is kept instead).
// - Destroying the stream while a next() waits ends that wait with AiRequestError "request
//   cancelled", delivered from the event loop; destroying an idle stream releases its connection.
class AiChunkStream {
public:
    virtual ~AiChunkStream() = default;

    virtual QCoro::Task<std::optional<AiStreamChunk>> next() = 0;
    virtual void cancel() = 0;

protected:
    AiChunkStream() = default;
    AiChunkStream(const AiChunkStream&) = delete;
    AiChunkStream& operator=(const AiChunkStream&) = delete;
};
