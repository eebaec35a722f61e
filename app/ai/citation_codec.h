#pragma once

#include "ai/ai_citation.h"
#include "ai/citation_decoded.h"

#include <QList>
#include <QString>

// The citations of an answer travel inside the stored message itself, after the answer:
//   answer + "\n<citations_b64>" + base64(compact JSON array of citations) + "</citations_b64>"
// Stored rows, exports and synced copies carry this exact form, so the key order and the base64
// alphabet must never change.
class CitationCodec {
public:
    static inline const QString openTag = QStringLiteral("<citations_b64>");
    static inline const QString closeTag = QStringLiteral("</citations_b64>");

    // Citations with neither title nor URL are dropped; with none left the text is unchanged.
    static QString encode(const QString& answer, const QList<AiCitation>& citations);
    // Never fails: a damaged block still comes off, with whatever citations could be read.
    static CitationDecoded decode(const QString& stored);
    // The text without its citation block, for models and the clipboard.
    static QString strip(const QString& stored);
    // Inserts "〔n〕" at each citation's start offset (UTF-16 units); for offsets shared by
    // several citations only the lowest number is shown.
    static QString withInlineMarkers(const QString& answer, const QList<AiCitation>& citations);
};
