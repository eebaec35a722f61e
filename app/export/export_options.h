#pragma once

#include <optional>

// What an export writes besides the plain dialogue. Both on by default.
struct ExportOptions {
    // Keep the model's reasoning (in the body and, where the format has one, its own block).
    bool includeThinking = true;
    // Add times, counts and attachment lists.
    bool includeMetadata = true;

    ExportOptions copyWith(
        std::optional<bool> thinking = std::nullopt, std::optional<bool> metadata = std::nullopt) const
    {
        return { thinking.value_or(includeThinking), metadata.value_or(includeMetadata) };
    }
    bool operator==(const ExportOptions&) const = default;
};
