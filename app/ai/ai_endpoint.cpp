/*
 * Reads a saved endpoint from loosely typed JSON, writes it back and cleans up its base URL.
 * Members pass through asText(), so a value of an unexpected type becomes text instead of an
 * error.
 */
#include "ai/ai_endpoint.h"

#include <stdexcept>

namespace {

// Any JSON value as text, the way a loosely typed list would show it; null reads as empty.
QString asText(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Numbers, booleans, lists and objects appear as their JSON text, so 42 reads as "42".
    return QString::fromUtf8(jsonDump(value));
}

QString member(const Json& object, const char* name)
{
    auto it = object.find(name);
    return it == object.end() ? QString() : asText(*it);
}

} // namespace

QString normalizeBaseUrl(const QString& url)
{
    QString s = url.trimmed();
    // Trimming comes first, so a slash followed by blanks is found too: "host/v1// " ends as
    // "host/v1".
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

AiEndpoint AiEndpoint::fromJson(const Json& json)
{
    if (!json.is_object())
        throw std::invalid_argument("An endpoint must be a JSON object");
    AiEndpoint endpoint;
    endpoint.name = member(json, "name");
    endpoint.baseUrl = member(json, "baseUrl");
    endpoint.apiKey = member(json, "apiKey");
    auto models = json.find("models");
    if (models != json.end() && models->is_array()) {
        // A null entry is kept as an empty string, so the list keeps its length.
        for (const Json& id : *models)
            endpoint.models.push_back(asText(id));
    }
    return endpoint;
}

Json AiEndpoint::toJson() const
{
    Json json = Json::object();
    json["name"] = name;
    // Written as entered; only normalizedBaseUrl() strips it.
    json["baseUrl"] = baseUrl;
    json["apiKey"] = apiKey;
    json["models"] = models;
    return json;
}

QString AiEndpoint::normalizedBaseUrl() const
{
    return normalizeBaseUrl(baseUrl);
}
