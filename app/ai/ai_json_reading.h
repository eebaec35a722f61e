#pragma once

#include "base/json.h"

#include <QString>

#include <optional>

// Type-checked reading of service replies. A member of the wrong type raises AiClientError
// naming the member and the type found, so a changed reply format fails loudly instead of
// turning into an empty answer.
namespace aijson {

// The member `key` of `object` when `object` is a JSON object and the member is present and not
// null; otherwise nullptr.
const Json* member(const Json& object, const char* key);

// Name of the JSON type for error texts ("string", "list", ...).
QString typeName(const Json& value);

// `value` (possibly nullptr) must be a list or absent/null; returns it or nullptr.
const Json* listOrNull(const Json* value, const char* what);
// `value` must be an object or absent/null; returns it or nullptr.
const Json* objectOrNull(const Json* value, const char* what);
// `value` must be a string or absent/null.
std::optional<QString> stringOrNull(const Json* value, const char* what);
// `value` must be a number or absent/null; a real number is truncated toward zero, and a number
// beyond the 64-bit range counts as absent.
std::optional<qint64> integerOrNull(const Json* value, const char* what);

// A reply body decoded as JSON; text that is not JSON raises AiClientError
// "FormatException: the <what> is not JSON (...)".
Json parseReply(const QByteArray& body, const char* what);
// The same for a body read already (AiHttpResult::json): none raises that AiClientError.
const Json& replyOf(const std::optional<Json>& read, const char* what);

// A model's answer is read as JSON on the window's thread only up to this many characters (a
// parse of that length takes well under a frame); the answers asked for as JSON are far shorter.
constexpr qsizetype kMaxAnswerJsonChars = 256 * 1024;

// Part of a model's answer read as JSON; throws JsonParseError when it is not JSON or longer
// than kMaxAnswerJsonChars, as a malformed answer is.
Json parseAnswer(const QString& text);

// The answer text of a chat-completion reply: choices[0].message.content, empty when the
// reply has no choices; an empty choice list raises AiClientError.
QString firstChoiceContent(const Json& reply);

// The text form of any JSON value, as string interpolation would print it: strings as they are,
// everything else in its JSON form.
QString toText(const Json& value);

} // namespace aijson
