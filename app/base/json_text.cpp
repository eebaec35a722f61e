/*
 * Appends JSON strings, integers and keys to a caller's buffer, and measures strings and integers
 * without building the output. UTF-16 text is encoded one unit at a time unless it holds a
 * surrogate, when the whole string goes through jsonDump; UTF-8 text is checked first and then
 * copied in runs between escapes. The sizes in asciiBytes must stay in step with what
 * appendEscapedAscii writes, since stringBytes counts with them.
 */
#include "base/json_text.h"

#include "base/json.h"

#include <charconv>

namespace {

const char kHex[] = "0123456789abcdef";

void appendEscapedAscii(std::string& out, char16_t c)
{
    switch (c) {
    case u'\b':
        out += "\\b";
        return;
    case u'\t':
        out += "\\t";
        return;
    case u'\n':
        out += "\\n";
        return;
    case u'\f':
        out += "\\f";
        return;
    case u'\r':
        out += "\\r";
        return;
    case u'"':
        out += "\\\"";
        return;
    case u'\\':
        out += "\\\\";
        return;
    default:
        break;
    }
    if (c <= 0x1F) {
        const char escaped[] = { '\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF] };
        out.append(escaped, sizeof escaped);
        return;
    }
    out += char(c);
}

// The bytes a character below 0x80 takes in a JSON string.
qint64 asciiBytes(char16_t c)
{
    switch (c) {
    case u'\b':
    case u'\t':
    case u'\n':
    case u'\f':
    case u'\r':
    case u'"':
    case u'\\':
        return 2;
    default:
        return c <= 0x1F ? 6 : 1;
    }
}

// Whether `text` is well-formed UTF-8: what the document's writer takes as it is.
bool wellFormed(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (p != end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t length = 0;
        // Bounds for the second byte. Some lead bytes narrow them: E0 and F0 to refuse overlong
        // forms, ED to refuse surrogates, F4 to refuse code points above U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            // Stray continuation bytes, C0 and C1 (which could only begin overlong forms) and F5
            // upwards end here.
            return false;
        }
        // The length test comes first, so a sequence cut off at the end is refused before p[1] is
        // read.
        if (size_t(end - p) < length || p[1] < low || p[1] > high)
            return false;
        for (size_t i = 2; i < length; ++i)
            if (!continuation(p[i]))
                return false;
        p += length;
    }
    return true;
}

} // namespace

bool JsonText::appendUtf8String(std::string& out, std::string_view utf8)
{
    if (!wellFormed(utf8))
        return false;
    // Room for the text and its quotes; escapes may still make the buffer grow.
    out.reserve(out.size() + utf8.size() + 2);
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Bytes from 0x80 up stay in the run, so appendEscapedAscii receives only ASCII.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Copies what is pending before the escape. For a"b, the run a goes out at index 1, then
        // the escaped quote, and the next run starts at 2.
        out.append(utf8.data() + run, i - run);
        appendEscapedAscii(out, c);
        run = i + 1;
    }
    out.append(utf8.data() + run, utf8.size() - run);
    out += '"';
    return true;
}

void JsonText::appendString(std::string& out, const QString& text)
{
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = begin + text.size();
    // Looks through the whole text before writing the opening quote, so the jsonDump path can
    // append a complete string of its own.
    for (const char16_t* p = begin; p != end; ++p) {
        if (QChar::isSurrogate(*p)) {
            // Pairs and lone halves alike go the document's way: whatever the text holds, it is
            // written as the reader of jsonDump's text would find it.
            out += jsonDump(Json(text.toStdString())).toStdString();
            return;
        }
    }
    out += '"';
    for (const char16_t* p = begin; p != end; ++p) {
        const char16_t c = *p;
        if (c < 0x80) {
            appendEscapedAscii(out, c);
        } else if (c < 0x800) {
            // Two bytes hold 11 bits: U+00E9 becomes C3 A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    out += '"';
}

qint64 JsonText::stringBytes(const QString& text)
{
    qint64 bytes = 2;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (QChar::isSurrogate(c)) {
            // As appendString writes it: the document's text of its UTF-8.
            bytes = 2;
            // The count restarts from the two quotes, dropping what was added before the
            // surrogate, and covers the whole text as UTF-8, where each byte from 0x80 up counts
            // as one.
            for (const char b : text.toUtf8()) {
                const auto u = static_cast<unsigned char>(b);
                bytes += u < 0x80 ? asciiBytes(u) : 1;
            }
            return bytes;
        }
        bytes += c < 0x80 ? asciiBytes(c) : c < 0x800 ? 2 : 3;
    }
    return bytes;
}

qint64 JsonText::intBytes(qint64 value)
{
    // The longest qint64 takes 20 characters with its sign, so to_chars always has room.
    char digits[24];
    return qint64(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

void JsonText::appendInt(std::string& out, qint64 value)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

// The key must be null-terminated and is copied unescaped; the comma between members is left to
// the caller.
void JsonText::appendKey(std::string& out, const char* key)
{
    out += '"';
    out += key;
    out += "\":";
}
