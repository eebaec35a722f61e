#include "sync/transport/base64_chunk.h"

#include <algorithm>
#include <array>

namespace {

// The value of each character of the alphabet; -1 for everything else, "=" included.
constexpr std::array<qint8, 128> kValues = [] {
    std::array<qint8, 128> values {};
    values.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[std::size_t(alphabet[i])] = qint8(i);
    return values;
}();

} // namespace

namespace Base64Chunk {

qsizetype decodedSize(QStringView text)
{
    const qsizetype length = text.size();
    if (length % 4 != 0)
        return -1;
    qsizetype padding = 0;
    if (length > 0 && text[length - 1] == QLatin1Char('='))
        padding = text[length - 2] == QLatin1Char('=') ? 2 : 1;
    return length / 4 * 3 - padding;
}

bool appendDecoded(QByteArray& out, QStringView text, qsizetype size)
{
    const qsizetype length = text.size();
    const int padding = int(length / 4 * 3 - size);
    const qsizetype start = out.size();
    // Doubling keeps a long run of chunks from reallocating the whole buffer at every one.
    if (out.capacity() < start + size)
        out.reserve(std::max(start + size, out.capacity() * 2));
    out.resize(start + size);
    char* to = out.data() + start;
    const char16_t* from = text.utf16();
    for (qsizetype at = 0; at < length; at += 4) {
        // Only the last group may end in padding, which decodedSize() already counted.
        const int digits = at + 4 == length ? 4 - padding : 4;
        quint32 group = 0;
        for (int k = 0; k < 4; ++k) {
            qint8 value = 0;
            if (k < digits) {
                const char16_t c = from[at + k];
                value = c < 128 ? kValues[c] : qint8(-1);
                if (value < 0)
                    return false;
            }
            group = (group << 6) | quint32(value);
        }
        *to++ = char(group >> 16);
        if (digits > 2)
            *to++ = char(group >> 8);
        if (digits > 3)
            *to++ = char(group);
    }
    return true;
}

} // namespace Base64Chunk
