#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "base/json_object_map.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

// One JSON value type for the whole app. Insertion order of keys is kept, because records,
// request bodies, wire messages and exports are compared and stored as text; every key is found
// through an index (JsonObjectMap), so reading and looking up cost the same per key however wide
// an object is.
using Json = nlohmann::basic_json<JsonObjectMap>;

// Raised when text that should be JSON is not.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compact UTF-8 text with non-ASCII characters left as they are. Invalid UTF-8 inside a
// string is replaced rather than thrown on, so a damaged value never blocks a save.
QByteArray jsonDump(const Json& value);
QString jsonDumpString(const Json& value);
// Indented form for files meant to be read by people.
QByteArray jsonDumpPretty(const Json& value, int indent = 2);
// The same text, as a standard string: a long one is not copied once more.
std::string jsonDumpPrettyUtf8(const Json& value, int indent = 2);

// Parses text; throws JsonParseError with a short English description on malformed input.
Json jsonParse(const QByteArray& utf8);
// Parses text without throwing: none on malformed input, with the same description in `error`
// when given. Outside text that is no JSON is common and cheap to refuse this way.
std::optional<Json> jsonTryParse(const QByteArray& utf8, std::string* error = nullptr);
Json jsonParse(const QString& text);

inline std::string toStd(const QString& s)
{
    return s.toStdString();
}
inline QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

// Lets Json hold QString and QStringList directly: `Json j = title;`, `j.get<QString>()`.
namespace nlohmann {
template <> struct adl_serializer<QString> {
    template <typename BasicJson> static void to_json(BasicJson& j, const QString& s) { j = s.toStdString(); }
    template <typename BasicJson> static void from_json(const BasicJson& j, QString& s)
    {
        s = QString::fromStdString(j.template get<std::string>());
    }
};

template <> struct adl_serializer<QStringList> {
    template <typename BasicJson> static void to_json(BasicJson& j, const QStringList& list)
    {
        j = BasicJson::array();
        for (const QString& s : list)
            j.push_back(s.toStdString());
    }
    template <typename BasicJson> static void from_json(const BasicJson& j, QStringList& list)
    {
        list.clear();
        for (const auto& item : j)
            list.push_back(QString::fromStdString(item.template get<std::string>()));
    }
};
} // namespace nlohmann

// The JSON type's members are compiled once, in json.cpp, and linked from there: every file
// that uses Json no longer compiles its own copy of the parser, the dumper and the containers.
extern template class nlohmann::basic_json<JsonObjectMap>;
