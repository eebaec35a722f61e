#pragma once

#include "ai/ai_citation.h"

#include <QList>
#include <QString>

#include <variant>

// A non-empty piece of reasoning text.
struct ThinkingChunk {
    QString text;
    bool operator==(const ThinkingChunk&) const = default;
};

// A non-empty piece of answer text.
struct AnswerChunk {
    QString text;
    bool operator==(const AnswerChunk&) const = default;
};

// The web sources of the answer; never empty.
struct CitationsChunk {
    QList<AiCitation> citations;
    bool operator==(const CitationsChunk&) const = default;
};

// One piece of a streamed reply: exactly one of the three kinds. A closed variant rather than a
// class hierarchy so pieces stay plain values that can be queued, copied and compared.
using AiStreamChunk = std::variant<ThinkingChunk, AnswerChunk, CitationsChunk>;
