#include "base/json.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;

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
