/*
 * Converts font records to and from JSON, throwing on malformed input.
 */
#include "core/files/font_record.h"

#include <stdexcept>

Json FontRecord::toJson() const
{
    Json json = Json::object();
    json["family"] = family;
    json["path"] = path;
    json["label"] = label;
    return json;
}

FontRecord FontRecord::fromJson(const Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("FontRecord: not an object");
    auto text = [&json](const char* key) {
        auto it = json.find(key);
        // An empty string passes; a null or a number throws, naming the key.
        if (it == json.end() || !it->is_string())
            throw std::invalid_argument(std::string("FontRecord: \"") + key + "\" is missing or not a text");
        return it->get<QString>();
    };
    // Braces evaluate left to right, so a bad family is reported before a bad path.
    return FontRecord { text("family"), text("path"), text("label") };
}
