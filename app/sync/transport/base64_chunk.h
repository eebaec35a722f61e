#pragma once

#include <QByteArray>
#include <QStringView>

// Strict decoding of one chunk of standard padded base64 (RFC 4648 alphabet), straight onto the
// end of a growing buffer: a snapshot is hundreds of megabytes of chunks, so no intermediate
// copy is made and every character is checked once.
namespace Base64Chunk {

// The number of bytes `text` decodes to, or -1 when its length or padding cannot be base64.
qsizetype decodedSize(QStringView text);
// Appends the decoded bytes of `text` (whose decodedSize is `size`) to `out`. False when a
// character lies outside the alphabet or "=" stands anywhere but in the final padding; `out`
// then holds partial bytes that the caller discards.
bool appendDecoded(QByteArray& out, QStringView text, qsizetype size);

} // namespace Base64Chunk
