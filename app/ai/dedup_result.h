#pragma once

#include <QString>

#include <optional>

// Which stored memory a new one repeats, if any.
struct DedupResult {
    std::optional<QString> matchedId;

    static const DedupResult& noMatch()
    {
        static const DedupResult none {};
        return none;
    }
};
