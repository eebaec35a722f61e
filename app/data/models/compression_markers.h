#pragma once

#include <QString>

// The frame around a compaction summary as the model sees it. The opening tag is also how
// the compressor recognises an earlier summary inside a history.
namespace CompressionMarkers {
inline constexpr const char* openTag = "<conversation_summary>";
inline constexpr const char* closeTag = "</conversation_summary>";

// The notice line, the opening tag, the summary and the closing tag, one per line, with no
// line break at the end.
QString wrap(const QString& summary);
} // namespace CompressionMarkers
