#pragma once

#include <QString>

// A stored message's answer alone: every reasoning block ("<thinking>" through the nearest
// following "</thinking>") and the citation block removed, trimmed. What a model is shown of
// an earlier reply.
QString stripThinkingAndCitations(const QString& content);
