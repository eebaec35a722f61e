// Reads any text as a paired device may send it: as a message of the sync connection and as one
// chunk of a snapshot's base64. The wire reader refuses with its own errors and nothing else;
// what it accepts writes back to a map that reads the same; a chunk that decodes gives exactly
// the bytes it announced, the same bytes Qt's decoder gives.
#include "base/json.h"
#include "data/models/record_format_error.h"
#include "sync/transport/base64_chunk.h"
#include "sync/transport/sync_wire_error.h"
#include "sync/transport/sync_wire_message.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

void checkChunk(const QString& text)
{
    const qsizetype size = Base64Chunk::decodedSize(text);
    if (size < 0)
        return;
    QByteArray out("prefix");
    if (!Base64Chunk::appendDecoded(out, text, size))
        return;
    if (out.size() != 6 + size || !out.startsWith("prefix"))
        std::abort();
    const auto reference
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!reference || *reference != out.mid(6))
        std::abort();
}

void checkMessage(const QString& text)
{
    Json map;
    try {
        map = jsonParse(text);
    } catch (const JsonParseError&) {
        return;
    }
    try {
        const Json written = SyncWireMessage::parse(map).toJson();
        if (SyncWireMessage::parse(written).toJson() != written)
            std::abort();
    } catch (const SyncWireError&) {
    } catch (const RecordFormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    checkChunk(text);
    checkMessage(text);
    return 0;
}
