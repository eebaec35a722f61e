/*
 * Converts a format description to and from JSON. Reading takes a missing key as an empty or
 * default value and throws on a wrong type, so a half-read description never reaches the caller.
 * It does not require a marker; callers check that with isValid. Writing puts out every key, with
 * null for an absent text, which reading accepts again.
 */
#include "import/import_format_spec.h"

#include "text/import_text.h"

namespace {

// An element that is not a string is kept as its JSON text, so the number 5 becomes the marker "5"
// and null becomes "null".
QString elementText(const Json& value)
{
    if (value.is_string())
        return fromStd(value.get<std::string>());
    return fromStd(value.dump());
}

QStringList markerList(const Json& json, const char* key)
{
    QStringList markers;
    const auto it = json.find(key);
    if (it == json.end())
        return markers;
    // A null list is rejected here, whereas a null text or flag counts as absent.
    if (!it->is_array())
        throw JsonParseError(std::string("\"") + key + "\" is not a list");
    for (const Json& element : *it) {
        const QString marker = trimText(elementText(element));
        if (!marker.isEmpty())
            markers.append(marker);
    }
    return markers;
}

std::optional<QString> optionalText(const Json& json, const char* key)
{
    const auto it = json.find(key);
    // An empty string is not absent: it comes back as a present, blank text, which hasTimePattern
    // then treats as no pattern.
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw JsonParseError(std::string("\"") + key + "\" is not a text");
    return fromStd(it->get<std::string>());
}

Json textList(const QStringList& list)
{
    Json array = Json::array();
    for (const QString& s : list)
        array.push_back(toStd(s));
    return array;
}

} // namespace

ImportFormatSpec ImportFormatSpec::fromJson(const Json& json)
{
    if (!json.is_object())
        throw JsonParseError("the format description is not an object");
    ImportFormatSpec spec;
    spec.userMarkers = markerList(json, "userMarkers");
    spec.assistantMarkers = markerList(json, "assistantMarkers");
    spec.timePattern = optionalText(json, "timePattern");
    spec.note = optionalText(json, "note");
    const auto anchored = json.find("anchored");
    if (anchored != json.end() && !anchored->is_null()) {
        if (!anchored->is_boolean())
            throw JsonParseError("\"anchored\" is not a boolean");
        spec.anchored = anchored->get<bool>();
    }
    return spec;
}

Json ImportFormatSpec::toJson() const
{
    Json json = Json::object();
    json["userMarkers"] = textList(userMarkers);
    json["assistantMarkers"] = textList(assistantMarkers);
    json["timePattern"] = timePattern ? Json(toStd(*timePattern)) : Json(nullptr);
    json["note"] = note ? Json(toStd(*note)) : Json(nullptr);
    json["anchored"] = anchored;
    return json;
}

ImportFormatSpec ImportFormatSpec::withAnchored(bool value) const
{
    ImportFormatSpec copy = *this;
    copy.anchored = value;
    return copy;
}
