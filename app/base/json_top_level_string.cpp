#include "base/json_top_level_string.h"

#include "base/json.h"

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

// Whether a key as written (between its quotes) reads as `key`. Escapes are rare in keys and
// only then is the key parsed, by the parser the text itself will meet.
bool keyReadsAs(QByteArrayView written, QByteArrayView key)
{
    if (!written.contains('\\'))
        return written == key;
    try {
        const Json parsed = jsonParse(QByteArray("\"") + written.toByteArray() + '"');
        return parsed.is_string() && QByteArrayView(parsed.get_ref<const std::string&>()) == key;
    } catch (const JsonParseError&) {
        return false;
    }
}

} // namespace

std::optional<QByteArray> jsonTopLevelString(QByteArrayView text, QByteArrayView key)
{
    qsizetype at = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    if (at == text.size() || text[at] != '{')
        return std::nullopt;
    std::optional<QByteArray> found;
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
                return found;
            if (depth == 1) {
                const QByteArrayView inner = text.sliced(at + 1, end - at - 2);
                if (expectKey) {
                    keyMatches = keyReadsAs(inner, key);
                    expectKey = false;
                } else if (expectValue && keyMatches) {
                    found = inner.toByteArray();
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
                found.reset();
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
    return found;
}
