// Feeds a server's event-stream body to the line parser, once whole and once cut into pieces
// at points the input itself chooses. Both must give the same payloads and the same verdict on
// bad UTF-8: a stream never depends on how the network happened to split it.
#include "ai/ai_client_error.h"
#include "ai/sse_line_parser.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

struct Outcome {
    QStringList payloads;
    bool failed = false;
};

Outcome run(QByteArrayView body, uint8_t cut)
{
    Outcome out;
    SseLineParser parser;
    try {
        if (cut == 0) {
            parser.feed(body, out.payloads);
        } else {
            // Piece sizes 1..cut, varying along the body.
            qsizetype at = 0;
            qsizetype step = 1;
            while (at < body.size()) {
                const qsizetype n = std::min<qsizetype>(step, body.size() - at);
                parser.feed(body.sliced(at, n), out.payloads);
                at += n;
                step = step % cut + 1;
            }
        }
        parser.finish(out.payloads);
    } catch (const AiClientError&) {
        out.failed = true;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t cut = data[0];
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const Outcome whole = run(body, 0);
    const Outcome pieces = run(body, cut);
    if (whole.failed != pieces.failed || (!whole.failed && whole.payloads != pieces.payloads))
        std::abort();
    return 0;
}
