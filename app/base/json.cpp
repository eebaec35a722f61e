#include "base/json.h"

#include "base/json_text.h"

#include <type_traits>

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

// Builds the value as nlohmann's own reader does, but a parse error only records where it was
// and ends the read: no exception is made or thrown for text that is no JSON (a flood of such
// frames would otherwise cost two throws each).
class RecordingReader {
public:
    explicit RecordingReader(Json& value)
        : dom_(value, /*allow_exceptions=*/false)
    {
    }

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text)
    {
        return dom_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return dom_.start_object(size); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t size) { return dom_.start_array(size); }
    bool end_array() { return dom_.end_array(); }

    template <class Exception> bool parse_error(std::size_t position, const std::string&, const Exception& e)
    {
        failed = true;
        byte = position;
        if constexpr (std::is_base_of_v<nlohmann::detail::parse_error, Exception>)
            byte = e.byte;
        outOfRange = std::is_base_of_v<nlohmann::detail::out_of_range, Exception>;
        return false;
    }

    bool failed = false;
    bool outOfRange = false;
    std::size_t byte = 0;

private:
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
};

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
    return QByteArray::fromStdString(jsonDumpPrettyUtf8(value, indent));
}

std::string jsonDumpPrettyUtf8(const Json& value, int indent)
{
    if (!value.is_object() || value.empty() || indent < 0)
        return value.dump(indent, ' ', false, Json::error_handler_t::replace);
    // An object's own members are written here, its strings straight into the text: the
    // preferences hold long texts (the deletion log), whose escaping through the document's
    // writer takes most of a save. Everything else is the document's own text, indented one
    // level further; the result is the same byte for byte.
    const std::string pad(size_t(indent), ' ');
    const auto written
        = [](const Json& v, int step) { return v.dump(step, ' ', false, Json::error_handler_t::replace); };
    // Room for it all at once: a text of megabytes is not copied again at every doubling.
    size_t room = 4;
    for (auto it = value.begin(); it != value.end(); ++it)
        room += it.key().size() + (it->is_string() ? it->get_ref<const std::string&>().size() * 9 / 8 : 64)
            + 16;
    std::string out;
    out.reserve(room);
    out += "{\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first)
            out += ",\n";
        first = false;
        out += pad;
        if (!JsonText::appendUtf8String(out, it.key()))
            out += written(Json(it.key()), -1);
        out += ": ";
        const Json& member = it.value();
        if (member.is_string()) {
            if (!JsonText::appendUtf8String(out, member.get_ref<const std::string&>()))
                out += written(member, -1);
            continue;
        }
        // Its lines after the first move in by one level; a string inside holds no line break.
        const std::string nested = written(member, indent);
        size_t from = 0;
        for (size_t at = nested.find('\n'); at != std::string::npos; at = nested.find('\n', from)) {
            out.append(nested, from, at + 1 - from);
            out += pad;
            from = at + 1;
        }
        out.append(nested, from, std::string::npos);
    }
    out += "\n}";
    return out;
}

std::optional<Json> jsonTryParse(const QByteArray& utf8, std::string* error)
{
    if (nestsTooDeep(utf8.constBegin(), utf8.constEnd())) {
        if (error)
            *error = "JSON 嵌套超过 " + std::to_string(kMaxDepth) + " 层";
        return std::nullopt;
    }
    Json value;
    RecordingReader reader(value);
    const bool read = Json::sax_parse(utf8.constBegin(), utf8.constEnd(), &reader);
    if (read && !reader.failed)
        return value;
    if (error) {
        // nlohmann's own text starts with its error-id prefix; only the position is kept.
        *error = reader.outOfRange ? std::string("Malformed JSON: a value is out of range")
                                   : std::string("Malformed JSON at byte ") + std::to_string(reader.byte);
    }
    return std::nullopt;
}

Json jsonParse(const QByteArray& utf8)
{
    std::string error;
    std::optional<Json> value = jsonTryParse(utf8, &error);
    if (!value)
        throw JsonParseError(error);
    return std::move(*value);
}

Json jsonParse(const QString& text)
{
    return jsonParse(text.toUtf8());
}
