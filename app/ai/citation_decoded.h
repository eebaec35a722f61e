#pragma once

#include "ai/ai_citation.h"

#include <QList>
#include <QString>

// A stored answer read back: the text without its citation block, and the citations the block
// held (possibly none).
struct CitationDecoded {
    QString content;
    QList<AiCitation> citations;

    bool operator==(const CitationDecoded&) const = default;
};
