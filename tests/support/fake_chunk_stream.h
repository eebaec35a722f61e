#pragma once

#include "ai/ai_chunk_stream.h"
#include "support/fake_stream_feed.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// A streamed reply that yields what its feed scripts, with the real stream's contract (see
// AiChunkStream): cancel and destruction end a pending next() with "request cancelled".
class FakeChunkStream final : public AiChunkStream {
public:
    explicit FakeChunkStream(std::shared_ptr<FakeStreamFeed> feed);
    ~FakeChunkStream() override;

    QCoro::Task<std::optional<AiStreamChunk>> next() override;
    void cancel() override;

    const std::shared_ptr<FakeStreamFeed>& feed() const { return m_feed; }

private:
    std::shared_ptr<FakeStreamFeed> m_feed;
};
