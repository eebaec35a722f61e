/*
 * Converts an identity to JSON and back; the text members are read through optionalText, which
 * tells a missing member from one of the wrong type.
 */
#include "settings/identity_profile.h"

#include <stdexcept>

namespace {

std::optional<QString> optionalText(const Json& json, const char* name)
{
    auto it = json.find(name);
    if (it == json.end())
        return std::nullopt;
    // A JSON null counts as present, so it throws instead of reading as missing.
    if (!it->is_string())
        throw std::invalid_argument(std::string("Identity member \"") + name + "\" is not text");
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

Json IdentityProfile::toJson() const
{
    Json json = Json::object();
    json["name"] = name;
    if (avatarPath)
        json["avatarPath"] = *avatarPath;
    json["groupRolePrompt"] = groupRolePrompt;
    return json;
}

IdentityProfile IdentityProfile::fromJson(const Json& json)
{
    // Ruled out before the member lookups, which expect an object.
    if (!json.is_object())
        throw std::invalid_argument("An identity must be a JSON object");
    IdentityProfile profile;
    profile.name = optionalText(json, "name").value_or(QString());
    profile.avatarPath = optionalText(json, "avatarPath");
    profile.groupRolePrompt = optionalText(json, "groupRolePrompt").value_or(QString());
    return profile;
}
