/*
 * Plays an AI provider from a script. Each call is recorded first, then answered from the queue,
 * else by the handler, else with a std::logic_error; uploads have no queue and fall back to a
 * made-up file. Streams hand their feed to a FakeChunkStream and keep a shared pointer to it, so a
 * test can go on scripting a stream that is being read. Replies and uploads settle their outcome
 * at once but deliver it after a wait.
 */
#include "support/fake_ai_provider.h"

#include "support/fake_chunk_stream.h"

#include <QCoro/QCoroTimer>

#include <stdexcept>

FakeAiProvider::FakeAiProvider(QString displayName)
    : m_displayName(std::move(displayName))
{
}

std::shared_ptr<FakeStreamFeed> FakeAiProvider::enqueueStream()
{
    auto feed = std::make_shared<FakeStreamFeed>();
    m_queuedStreams.push_back(feed);
    return feed;
}

void FakeAiProvider::enqueueReply(const QString& content, std::chrono::milliseconds after)
{
    m_queuedReplies.push_back(Reply { content, nullptr, after });
}

void FakeAiProvider::enqueueReplyError(std::exception_ptr error, std::chrono::milliseconds after)
{
    m_queuedReplies.push_back(Reply { std::nullopt, std::move(error), after });
}

std::unique_ptr<AiChunkStream> FakeAiProvider::sendMessageStream(
    QList<AiMessage> messages, AiRequestOptions options)
{
    const Call call { std::move(messages), std::move(options) };
    // Recorded before an answer is chosen, so calls that fail are listed too.
    m_streamCalls.append(call);
    std::shared_ptr<FakeStreamFeed> feed;
    if (!m_queuedStreams.empty()) {
        feed = std::move(m_queuedStreams.front());
        m_queuedStreams.pop_front();
    } else if (m_streamHandler) {
        feed = m_streamHandler(call);
    }
    // Reached with nothing scripted, and also when the handler returned null. The failure sits in
    // the feed, so the caller meets it when reading and not from this call.
    if (!feed) {
        feed = std::make_shared<FakeStreamFeed>();
        feed->fail(std::logic_error("FakeAiProvider: no stream scripted for this call"));
    }
    m_streams.append(feed);
    return std::make_unique<FakeChunkStream>(feed);
}

QCoro::Task<AiResponse> FakeAiProvider::sendMessage(QList<AiMessage> messages, AiRequestOptions options)
{
    const Call call { std::move(messages), std::move(options) };
    m_replyCalls.append(call);
    Reply reply;
    if (!m_queuedReplies.empty()) {
        reply = std::move(m_queuedReplies.front());
        m_queuedReplies.pop_front();
    } else if (m_replyHandler) {
        try {
            reply.content = m_replyHandler(call);
        } catch (...) {
            // Held back until after the wait, so a throwing handler fails the call at the same
            // point as a queued error.
            reply.error = std::current_exception();
        }
    } else {
        reply.error
            = std::make_exception_ptr(std::logic_error("FakeAiProvider: no reply scripted for this call"));
    }
    // Nothing above may touch `this` after the wait: the provider can be gone by then.
    auto wait = QCoro::sleepFor(reply.after);
    // From here on only locals of the coroutine are used, which live in its own frame.
    co_await wait;
    if (reply.error)
        std::rethrow_exception(reply.error);
    AiResponse response;
    response.content = reply.content.value_or(QString());
    co_return response;
}

QCoro::Task<UploadedFile> FakeAiProvider::uploadFile(QString path)
{
    m_uploads.append(path);
    UploadedFile uploaded;
    std::exception_ptr error;
    if (m_uploadHandler) {
        try {
            uploaded = m_uploadHandler(path);
        } catch (...) {
            error = std::current_exception();
        }
    } else {
        // The path is already in m_uploads, so the first id ends in 1. The name is cut at both
        // kinds of separator: "C:\docs\a.txt" has no slash, stays whole in the first cut and
        // becomes "a.txt" in the second.
        uploaded.id = QStringLiteral("fake-file-%1").arg(m_uploads.size());
        uploaded.name = path.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    }
    auto wait = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await wait;
    if (error)
        std::rethrow_exception(error);
    co_return uploaded;
}
