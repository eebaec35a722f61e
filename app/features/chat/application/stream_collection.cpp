/*
 * Drains one provider stream into a CollectedStream, adding up answer and reasoning text piece by
 * piece and handing the whole text so far to the progress callbacks. While the loop runs, the
 * token knows the stream by a plain pointer, so a stop pressed elsewhere can cancel it. An error
 * raised while reading is stored in the result, next to whatever had arrived before it.
 */
#include "features/chat/application/stream_collection.h"

#include "ai/ai_chunk_stream.h"
#include "ai/ai_provider.h"
#include "ai/ai_stream_chunk.h"
#include "features/chat/application/chat_cancel_token.h"

#include <optional>
#include <variant>

QCoro::Task<CollectedStream> collectStream(std::shared_ptr<AiProvider> provider, QList<AiMessage> messages,
    AiRequestOptions options, std::shared_ptr<ChatCancelToken> token, StreamProgress progress)
{
    CollectedStream collected;
    std::unique_ptr<AiChunkStream> stream = provider->sendMessageStream(messages, options);
    token->setSubscription(stream.get());
    // A stop pressed while the request was being made must still reach this stream.
    if (token->isCancelled())
        stream->cancel();
    try {
        while (true) {
            auto reading = stream->next();
            std::optional<AiStreamChunk> chunk = co_await std::move(reading);
            if (!chunk)
                break;
            // Goes on reading after a stop instead of leaving the loop, so the stream reaches its
            // own end while late pieces are dropped.
            if (token->isCancelled())
                continue;
            if (const auto* piece = std::get_if<ThinkingChunk>(&*chunk)) {
                collected.reasoning += piece->text;
                if (progress.onReasoning)
                    progress.onReasoning(collected.reasoning);
            } else if (const auto* piece = std::get_if<AnswerChunk>(&*chunk)) {
                collected.answer += piece->text;
                if (progress.onAnswer)
                    progress.onAnswer(collected.answer);
            } else if (const auto* piece = std::get_if<CitationsChunk>(&*chunk)) {
                // A citations chunk replaces the list, unlike the text pieces, which are appended.
                collected.citations = piece->citations;
            }
        }
    } catch (...) {
        // The stop closes the stream, which may surface as an error: that is no failure.
        if (!token->isCancelled())
            collected.failure = std::current_exception();
    }
    // The token must forget its plain pointer before the stream is destroyed, or a later stop
    // would reach a dead object.
    token->clearSubscription();
    stream.reset();
    co_return collected;
}
