/*
 * Stops a send once: marks the token, then cancels the stream and runs the action.
 */
#include "features/chat/application/chat_cancel_token.h"

#include "ai/ai_chunk_stream.h"

void ChatCancelToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    // Emptied before the calls, so re-entered code finds neither.
    AiChunkStream* stream = m_subscription;
    auto action = std::move(m_onCancel);
    m_subscription = nullptr;
    m_onCancel = nullptr;
    if (stream)
        stream->cancel();
    if (action)
        action();
}

void ChatCancelToken::clearSubscription()
{
    m_subscription = nullptr;
    m_onCancel = nullptr;
}
