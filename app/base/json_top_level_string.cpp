#include "base/json_top_level_string.h"

#include "base/json_escapes.h"

#include <cstring>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// From the opening quote at `at`: the index just past the closing quote, or -1 when the text
// ends first.
qsizetype stringEnd(QByteArrayView text, qsizetype at)
{
    for (qsizetype i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return -1;
}

// The four hex digits after "\u" at `at` (the backslash), or -1 when they are not there.
int escapedUnit(QByteArrayView written, qsizetype at)
{
    if (at + 6 > written.size() || written[at] != '\\' || written[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (qsizetype i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigitValue(written[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Whether a key as written (between its quotes) reads as `key`, as the parser the text will meet
// reads it: its escapes are decoded one at a time and compared in place, and the first byte that
// differs ends the comparison, so a key costs no more than the wanted key's length however it is
// written. What a parse refuses (an unknown escape, a lone surrogate, a raw control character)
// reads as no key at all.
bool keyReadsAs(QByteArrayView written, QByteArrayView key)
{
    qsizetype matched = 0;
    for (qsizetype at = 0; at < written.size();) {
        const char c = written[at];
        if (c != '\\') {
            if (uchar(c) < 0x20 || matched == key.size() || key[matched] != c)
                return false;
            ++matched;
            ++at;
            continue;
        }
        if (at + 1 == written.size())
            return false;
        char decoded[4];
        int length = 1;
        switch (written[at + 1]) {
        case '"':
        case '\\':
        case '/':
            decoded[0] = written[at + 1];
            break;
        case 'b':
            decoded[0] = '\b';
            break;
        case 'f':
            decoded[0] = '\f';
            break;
        case 'n':
            decoded[0] = '\n';
            break;
        case 'r':
            decoded[0] = '\r';
            break;
        case 't':
            decoded[0] = '\t';
            break;
        case 'u': {
            const int unit = escapedUnit(written, at);
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            char32_t point = char32_t(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate stands only before a low one.
                const int low = escapedUnit(written, at + 6);
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                point = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                at += 6;
            }
            length = writeUtf8(decoded, point);
            at += 4;
            break;
        }
        default:
            return false;
        }
        if (key.size() - matched < length || std::memcmp(key.data() + matched, decoded, size_t(length)) != 0)
            return false;
        matched += length;
        at += 2;
    }
    return matched == key.size();
}

} // namespace

std::optional<QByteArray> jsonTopLevelString(QByteArrayView text, QByteArrayView key)
{
    qsizetype at = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    if (at == text.size() || text[at] != '{')
        return std::nullopt;
    // Where the value stands in the text: copied once, at the end, so that the pass itself holds
    // nothing however often the key repeats.
    qsizetype foundAt = -1;
    qsizetype foundSize = 0;
    // Depth 1 is the object's own members.
    qsizetype depth = 1;
    bool expectKey = true;
    bool keyMatches = false;
    bool expectValue = false;
    for (++at; at < text.size() && depth > 0;) {
        const char c = text[at];
        if (c == '"') {
            const qsizetype end = stringEnd(text, at);
            if (end < 0)
                break;
            if (depth == 1) {
                const QByteArrayView inner = text.sliced(at + 1, end - at - 2);
                if (expectKey) {
                    keyMatches = keyReadsAs(inner, key);
                    expectKey = false;
                } else if (expectValue && keyMatches) {
                    foundAt = at + 1;
                    foundSize = inner.size();
                }
                expectValue = false;
            }
            at = end;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            expectValue = false;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (depth == 1 && c == ':') {
            expectValue = true;
            // A later value under the key replaces an earlier one, whatever it is.
            if (keyMatches)
                foundAt = -1;
        } else if (depth == 1 && c == ',') {
            expectKey = true;
            keyMatches = false;
            expectValue = false;
        } else if (!isSpace(c)) {
            // A number, true, false or null.
            expectValue = false;
        }
        ++at;
    }
    if (foundAt < 0)
        return std::nullopt;
    return text.sliced(foundAt, foundSize).toByteArray();
}
