/*
 * Adapts a shared FakeStreamFeed to the AiChunkStream interface, passing reads, cancellation and
 * its own destruction on to the feed.
 */
#include "support/fake_chunk_stream.h"

FakeChunkStream::FakeChunkStream(std::shared_ptr<FakeStreamFeed> feed)
    : m_feed(std::move(feed))
{
}

FakeChunkStream::~FakeChunkStream()
{
    m_feed->streamDestroyed();
}

QCoro::Task<std::optional<AiStreamChunk>> FakeChunkStream::next()
{
    return FakeStreamFeed::take(m_feed);
}

void FakeChunkStream::cancel()
{
    m_feed->cancelFromStream();
}
