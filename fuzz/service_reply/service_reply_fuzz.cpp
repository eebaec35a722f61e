// Reads any text as what a chat service sends back: one event of a streamed reply (DeepSeek's
// and the generic service's form), the citations of a reply, a whole reply's answer text and an
// account balance. A reply of the wrong shape is refused with the client's own error; anything
// else (a crash, another exception, a hang, an empty piece of text) is a fault.
#include "ai/ai_client_error.h"
#include "ai/ai_json_reading.h"
#include "ai/deepseek_provider.h"
#include "ai/generic_open_ai_compatible_provider.h"
#include "base/json.h"

#include <QByteArray>

#include <cstdint>
#include <variant>
#include <vector>

namespace {

void checkChunks(const std::vector<AiStreamChunk>& chunks)
{
    for (const AiStreamChunk& chunk : chunks) {
        const bool empty = std::visit(
            [](const auto& piece) {
                if constexpr (requires { piece.text; })
                    return piece.text.isEmpty();
                else
                    return piece.citations.isEmpty();
            },
            chunk);
        if (empty)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Json event;
    try {
        event = aijson::parseReply(bytes, "reply");
    } catch (const AiClientError&) {
        return 0;
    }
    try {
        bool citationsDone = false;
        std::vector<AiStreamChunk> chunks;
        DeepSeekProvider::readStreamEvent(event, citationsDone, chunks);
        DeepSeekProvider::readStreamEvent(event, citationsDone, chunks);
        checkChunks(chunks);
    } catch (const AiClientError&) {
    }
    try {
        std::vector<AiStreamChunk> chunks;
        GenericOpenAiCompatibleProvider::readStreamEvent(event, chunks);
        checkChunks(chunks);
    } catch (const AiClientError&) {
    }
    try {
        (void)DeepSeekProvider::parseAnnotations(event);
    } catch (const AiClientError&) {
    }
    try {
        (void)aijson::firstChoiceContent(event);
    } catch (const AiClientError&) {
    }
    try {
        (void)DeepSeekProvider::parseBalance(event);
    } catch (const AiClientError&) {
    }
    return 0;
}
