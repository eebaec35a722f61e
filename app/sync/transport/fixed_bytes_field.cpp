/*
 * Turns a base64 text field into bytes of an exact size, or none.
 */
#include "sync/transport/fixed_bytes_field.h"

namespace {

// Base64 of n bytes, padded.
constexpr qsizetype encodedLength(int bytes)
{
    // Whole groups of three bytes, rounded up: 16 bytes make 24 characters, 32 make 44.
    return qsizetype((bytes + 2) / 3) * 4;
}

} // namespace

std::optional<QByteArray> fixedBytesField(const Json& payload, const char* key, int size)
{
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string())
        return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (qsizetype(text.size()) != encodedLength(size))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    // Depending on padding, 24 characters hold 16, 17 or 18 bytes, so the decoded size is checked
    // too.
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}
