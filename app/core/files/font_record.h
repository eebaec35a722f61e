#pragma once

#include "base/json.h"

#include <QString>

// An imported font: the family it is registered under, its file in the fonts folder and the
// name shown to the user.
struct FontRecord {
    QString family;
    QString path;
    QString label;

    // {"family", "path", "label"} in this order.
    Json toJson() const;
    // Throws std::invalid_argument unless the value is an object whose three members are texts.
    static FontRecord fromJson(const Json& json);

    bool operator==(const FontRecord& other) const = default;
};
