#pragma once

#include "ai/ai_chunk_stream.h"
#include "ai/ai_http_client.h"
#include "ai/ai_stream_chunk.h"
#include "base/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The streamed reply of one chat-completions exchange: frames the body into server-sent events,
// decodes each as JSON and lets the client turn it into pieces.
class AiHttpChunkStream final : public AiChunkStream {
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

    AiHttpChunkStream(std::shared_ptr<AiHttpClient> client, AiHttpRequest request, Behaviour behaviour);
    ~AiHttpChunkStream() override;

    QCoro::Task<std::optional<AiStreamChunk>> next() override;
    void cancel() override;

    // The body text of a failed answer when it cannot be read.
    static QString unreadableErrorBodyText();

private:
    // The exchange and the parsing state. A pending next() holds it too, so destroying the stream
    // mid-wait can wake that next() instead of leaving it suspended on a vanished connection.
    class Reader;
    std::shared_ptr<Reader> m_reader;
};
