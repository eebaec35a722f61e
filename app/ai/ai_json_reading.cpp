/*
 * Turns parsed JSON into checked values and throws a Format error when a shape is wrong. Lookups
 * are meant to chain: member() gives a pointer or nullptr, and the readers ending in OrNull accept
 * that nullptr, so an absent step falls through to an empty result without a test at each level.
 * The returned pointers refer into the document passed in, which must outlive them unchanged.
 */
#include "ai/ai_json_reading.h"

#include "ai/ai_client_error.h"

#include <cmath>
#include <limits>

namespace aijson {

const Json* member(const Json& object, const char* key)
{
    // A value that is no object counts as "not there" rather than as an error; run objectOrNull()
    // first where the container's own type matters.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString typeName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::object:
        return QStringLiteral("map");
    case Json::value_t::array:
        return QStringLiteral("list");
    case Json::value_t::string:
        return QStringLiteral("string");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    // The parser stores 5 as unsigned and -5 as signed, and both are reported as "int".
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("int");
    case Json::value_t::number_float:
        return QStringLiteral("double");
    default:
        return QStringLiteral("value");
    }
}

static AiClientError wrongType(const char* what, const char* expected, const Json& value)
{
    return AiClientError(AiClientError::Kind::Format,
        QStringLiteral("FormatException: \"%1\" should be %2, but is a %3")
            .arg(QLatin1String(what), QLatin1String(expected), typeName(value)));
}

const Json* listOrNull(const Json* value, const char* what)
{
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_array())
        throw wrongType(what, "a list", *value);
    return value;
}

const Json* objectOrNull(const Json* value, const char* what)
{
    if (!value || value->is_null())
        return nullptr;
    if (!value->is_object())
        throw wrongType(what, "a map", *value);
    return value;
}

std::optional<QString> stringOrNull(const Json* value, const char* what)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw wrongType(what, "a string", *value);
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<qint64> integerOrNull(const Json* value, const char* what)
{
    if (!value || value->is_null())
        return std::nullopt;
    // Must come before the signed test, which is also true for unsigned values:
    // 9223372036854775808 (2^63) would wrap to a negative number there, while here it counts as
    // absent.
    if (value->is_number_unsigned()) {
        const quint64 n = value->get<quint64>();
        if (n > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(n);
    }
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_number_float()) {
        // Truncating first gives 12 for 12.9 and -12 for -12.9; NaN passes through trunc() and is
        // caught by isfinite() below.
        const double d = std::trunc(value->get<double>());
        // An offset no text can have (1e300) is no offset at all; converting it would be undefined.
        // 2^63 itself is out of range, hence the strict upper bound.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    throw wrongType(what, "a number", *value);
}

QString toText(const Json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string&>());
    if (value.is_null())
        return QStringLiteral("null");
    return jsonDumpString(value);
}

Json parseReply(const QByteArray& body, const char* what)
{
    try {
        return jsonParse(body);
    } catch (const JsonParseError&) {
        // The parser's byte offset stays out: the chat's wording would read it as a status.
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: the %1 is not JSON").arg(QString::fromLatin1(what)));
    }
}

// The reference points into the caller's optional, so that must stay alive as long as the result
// is used.
const Json& replyOf(const std::optional<Json>& read, const char* what)
{
    if (!read)
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: the %1 is not JSON").arg(QString::fromLatin1(what)));
    return *read;
}

Json parseAnswer(const QString& text)
{
    // Tested before parsing, so an oversized text costs no parse: 262144 UTF-16 units pass, 262145
    // throw. Unlike parseReply(), this function lets JsonParseError reach the caller.
    if (text.size() > kMaxAnswerJsonChars)
        throw JsonParseError("the answer is longer than an answer read as JSON may be");
    return jsonParse(text);
}

QString firstChoiceContent(const Json& reply)
{
    // A reply that is not an object, such as [1], has no member here and ends as an empty string.
    const Json* choices = listOrNull(member(reply, "choices"), "choices");
    if (!choices)
        return {};
    if (choices->empty())
        throw AiClientError(
            AiClientError::Kind::Format, QStringLiteral("FormatException: the reply holds no choice"));
    // front() needs the emptiness test above. Only the first choice is read, and a null one gives
    // an empty answer.
    const Json* choice = objectOrNull(&choices->front(), "first choice");
    const Json* message = choice ? objectOrNull(member(*choice, "message"), "message") : nullptr;
    if (!message)
        return {};
    // Missing or null content becomes an empty string, but content of another type, such as a
    // number, throws.
    return stringOrNull(member(*message, "content"), "content").value_or(QString());
}

} // namespace aijson
