/*
 * Runs asynchronous AI calls to their end inside an ordinary test and turns the outcome,
 * exceptions included, into values to compare. collect awaits collectInto, which pulls chunks
 * until the stream gives none or throws, and the filled CollectedStream is then asked for its text
 * or its error. Chunks that arrived before a failure are kept beside it.
 */
#pragma once

#include "ai/ai_chunk_stream.h"
#include "ai/ai_client_error.h"
#include "ai/ai_request_error.h"
#include "support/qt_helpers.h"

#include <exception>
#include <optional>
#include <vector>

// Everything one streamed reply gave: its pieces and how it ended.
struct CollectedStream {
    std::vector<AiStreamChunk> chunks;
    // Null when the stream ended normally.
    std::exception_ptr error;

    QString thinking() const
    {
        QString text;
        for (const AiStreamChunk& chunk : chunks)
            if (auto* piece = std::get_if<ThinkingChunk>(&chunk))
                text += piece->text;
        return text;
    }
    QString answer() const
    {
        QString text;
        for (const AiStreamChunk& chunk : chunks)
            if (auto* piece = std::get_if<AnswerChunk>(&chunk))
                text += piece->text;
        return text;
    }
    // The type of a stored exception shows only when it is thrown again. An empty result means
    // either no error or one of another type, and the error field tells which.
    std::optional<AiRequestError> requestError() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const AiRequestError& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
    std::optional<AiClientError> clientError() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const AiClientError& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

// Takes pointers to objects it does not own; both must live until the task is done, which collect
// ensures by awaiting it.
inline QCoro::Task<void> collectInto(AiChunkStream* stream, CollectedStream* out)
{
    try {
        while (std::optional<AiStreamChunk> chunk = co_await stream->next())
            out->chunks.push_back(std::move(*chunk));
    } catch (...) {
        out->error = std::current_exception();
    }
}

inline CollectedStream collect(AiChunkStream& stream)
{
    CollectedStream collected;
    await(collectInto(&stream, &collected));
    return collected;
}

// Runs `task` and returns the AiRequestError it failed with (none when it did not fail so).
template <typename T> std::optional<AiRequestError> requestErrorOf(QCoro::Task<T>&& task)
{
    // Other exceptions are swallowed, so an empty result does not prove success.
    try {
        await(std::move(task));
    } catch (const AiRequestError& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}
