#pragma once

#include "base/json.h"

#include <QString>

#include <optional>

// One web source of an answer. Offsets count UTF-16 code units of the answer text.
struct AiCitation {
    QString title;
    QString url;
    std::optional<QString> snippet;
    std::optional<qint64> startIndex;
    std::optional<qint64> endIndex;

    // {"title","url"[,"snippet"][,"start_index"][,"end_index"]}, optional keys only when present.
    Json toJson() const;
    // Throws AiClientError when a member has a type it cannot hold.
    static AiCitation fromJson(const Json& json);

    bool operator==(const AiCitation&) const = default;
};
