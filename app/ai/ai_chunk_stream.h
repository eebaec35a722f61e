#pragma once

#include "ai/ai_http_client.h"
#include "ai/ai_stream_chunk.h"
#include "ai/sse_line_parser.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A streamed chat reply, read piece by piece.
//
// We use a pull object rather than QCoro::AsyncGenerator: a generator can only be abandoned
// between two pieces (its owner is suspended while it waits), whereas a user's "stop" has to drop
// the connection at once, also while the service is still silent. cancel() can be called at any
// time from anywhere on the UI thread; a pending next() then fails with "request cancelled".
//
// Usage: `while (auto chunk = co_await stream->next()) { ... }`. Nothing is sent before the
// first next(). Keep the stream alive while a next() is pending (cancel it instead of
// destroying it); destroying an idle stream closes its connection.
class AiChunkStream {
public:
    // Turns one decoded JSON event into pieces; throws AiClientError to end the stream.
    using EventHandler = std::function<void(const Json& event, std::vector<AiStreamChunk>& chunks)>;

    struct Behaviour {
        EventHandler handleEvent;
        // Lenient clients skip payloads that are not JSON objects; strict ones fail on them.
        bool skipMalformedEvents = false;
        // Strict: an error body that is not valid UTF-8 is replaced by the fixed unreadable-body
        // text. Lenient: malformed sequences become U+FFFD.
        bool strictErrorBodyDecoding = false;
    };

    AiChunkStream(std::shared_ptr<AiHttpClient> client, AiHttpRequest request, Behaviour behaviour);
    ~AiChunkStream();
    AiChunkStream(const AiChunkStream&) = delete;
    AiChunkStream& operator=(const AiChunkStream&) = delete;

    // The next piece; std::nullopt when the body ended. Throws the stream's failure (after every
    // piece received before it).
    QCoro::Task<std::optional<AiStreamChunk>> next();

    // Closes the connection at once. Pieces not yet taken are dropped.
    void cancel();

    // The body text of a failed answer when it cannot be read.
    static QString unreadableErrorBodyText();

private:
    void startIfNeeded();
    void drain();
    void takeBody(const QByteArray& bytes);
    void handlePayloads();
    void failWith(std::exception_ptr error);
    void finishErrorAnswer();

    std::shared_ptr<AiHttpClient> m_client;
    AiHttpRequest m_request;
    Behaviour m_behaviour;
    std::unique_ptr<AiHttpExchange> m_exchange;
    SseLineParser m_parser;
    QStringList m_payloads;
    std::vector<AiStreamChunk> m_produced;
    std::deque<AiStreamChunk> m_ready;
    QByteArray m_errorBody;
    std::exception_ptr m_failure;
    bool m_started = false;
    bool m_ended = false;
    bool m_cancelled = false;
    bool m_reading = false;
};
