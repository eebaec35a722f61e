#pragma once

#include "base/json.h"

#include <QString>
#include <QStringList>

// A saved AI endpoint. Only read, as a fallback for a blank base URL.
struct AiEndpoint {
    QString name;
    QString baseUrl;
    QString apiKey;
    QStringList models;

    // Lenient: absent or null members read as empty; a non-list "models" as no models.
    // Throws when `json` is not an object.
    static AiEndpoint fromJson(const Json& json);
    Json toJson() const;

    QString normalizedBaseUrl() const;
    bool isValid() const { return !normalizedBaseUrl().isEmpty(); }

    bool operator==(const AiEndpoint&) const = default;
};

// The base URL trimmed and without any trailing "/".
QString normalizeBaseUrl(const QString& url);
