#include "base/json.h"

template class nlohmann::basic_json<JsonObjectMap>;

namespace {

// Copies, comparisons and dumps of a value recurse once per level of nesting, and so do the
// readers that walk it. Text from outside (the signalling server, a peer, a bucket, a file) could
// nest deep enough to overflow the stack, so deeper text is refused before anything is built.
constexpr int kMaxDepth = 64;

// Counts brackets outside strings. On text the parser accepts this is exactly its nesting; on
// other text the parser fails no deeper than the count reaches.
bool nestsTooDeep(const char* p, const char* end)
{
    int depth = 0;
    bool inString = false;
    for (; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > kMaxDepth)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

QByteArray jsonDump(const Json& value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString jsonDumpString(const Json& value)
{
    return QString::fromUtf8(jsonDump(value));
}

QByteArray jsonDumpPretty(const Json& value, int indent)
{
    return QByteArray::fromStdString(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

Json jsonParse(const QByteArray& utf8)
{
    if (nestsTooDeep(utf8.constBegin(), utf8.constEnd()))
        throw JsonParseError("JSON 嵌套超过 " + std::to_string(kMaxDepth) + " 层");
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::parse_error& e) {
        // nlohmann's text starts with its own error-id prefix; keep only the position part.
        throw JsonParseError(std::string("Malformed JSON at byte ") + std::to_string(e.byte));
    } catch (const Json::exception&) {
        // Text that parses but cannot be held, e.g. a number beyond the double range (1e999):
        // malformed input all the same, and callers only know JsonParseError.
        throw JsonParseError("Malformed JSON: a value is out of range");
    }
}

Json jsonParse(const QString& text)
{
    return jsonParse(text.toUtf8());
}
