#pragma once

#include <QString>

// How hard a compression shortens the older part of a conversation. Stored as its index
// (0, 1, 2) in the conversation settings and in compaction views.
enum class CompressionLevel { light, medium, heavy };

namespace CompressionLevelX {
// A stored index; below 0 reads as light, above 2 as heavy.
CompressionLevel fromIndex(qint64 index);
int index(CompressionLevel level);

// The name on screen: "轻度", "中度", "重度".
QString label(CompressionLevel level);
// Share of the compressible messages (newest first) kept whole.
double keepWholeShare(CompressionLevel level);
// Share, after those, shortened to excerpts.
double excerptShare(CompressionLevel level);
// Length of an excerpt in UTF-16 code units.
int excerptLength(CompressionLevel level);
// Length limit of the model-written summary, in characters.
int summaryLimit(CompressionLevel level);
// (keep-whole share + 0.28 x excerpt share) x 100, rounded: 68, 43, 21.
int estimatedKeepPercent(CompressionLevel level);
// "约保留 <percent>% 原文".
QString keepHint(CompressionLevel level);
} // namespace CompressionLevelX

// "CompressionLevel." followed by the value name.
QString toString(CompressionLevel level);
