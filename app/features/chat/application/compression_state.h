#pragma once

#include <QString>

#include <optional>

// What the compression sheet shows of a conversation's compression: whether one runs, the last
// result text and the last token count. Immutable.
struct CompressionState {
    bool compressing = false;
    std::optional<QString> message;
    qint64 estimatedTokens = 0;

    // A given value replaces its field; clearMessage wins over a given message.
    struct Changes {
        std::optional<bool> compressing {};
        std::optional<QString> message {};
        std::optional<qint64> estimatedTokens {};
        bool clearMessage = false;
    };

    CompressionState copyWith(const Changes& changes) const
    {
        CompressionState next = *this;
        if (changes.compressing)
            next.compressing = *changes.compressing;
        if (changes.message)
            next.message = changes.message;
        if (changes.clearMessage)
            next.message.reset();
        if (changes.estimatedTokens)
            next.estimatedTokens = *changes.estimatedTokens;
        return next;
    }
};
