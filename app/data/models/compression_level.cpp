/*
 * Maps compression levels to their stored index, names and numeric settings. The accessors all
 * read one table through numbers(), which uses index() as the row number, while fromIndex() turns
 * any stored integer back into a level.
 */
#include "data/models/compression_level.h"

#include <cmath>

namespace {
struct LevelNumbers {
    const char* name;
    const char* label; // UTF-8
    double keepWholeShare;
    double excerptShare;
    int excerptLength;
    int summaryLimit;
};

const LevelNumbers& numbers(CompressionLevel level)
{
    // Rows must stay in the order index() returns, since nothing else ties a row to its level.
    static const LevelNumbers table[] = {
        { "light", "轻度", 0.6, 0.28, 400, 2400 },
        { "medium", "中度", 0.35, 0.3, 220, 1600 },
        { "heavy", "重度", 0.15, 0.2, 120, 1000 },
    };
    return table[CompressionLevelX::index(level)];
}
} // namespace

namespace CompressionLevelX {

CompressionLevel fromIndex(qint64 index)
{
    if (index <= 0)
        return CompressionLevel::light;
    if (index == 1)
        return CompressionLevel::medium;
    return CompressionLevel::heavy;
}

int index(CompressionLevel level)
{
    switch (level) {
    case CompressionLevel::light:
        return 0;
    case CompressionLevel::medium:
        return 1;
    case CompressionLevel::heavy:
        return 2;
    }
    // Reached only by a value outside the enumerators; 1 keeps the table lookup in numbers()
    // within bounds.
    return 1;
}

QString label(CompressionLevel level)
{
    return QString::fromUtf8(numbers(level).label);
}

double keepWholeShare(CompressionLevel level)
{
    return numbers(level).keepWholeShare;
}

double excerptShare(CompressionLevel level)
{
    return numbers(level).excerptShare;
}

int excerptLength(CompressionLevel level)
{
    return numbers(level).excerptLength;
}

int summaryLimit(CompressionLevel level)
{
    return numbers(level).summaryLimit;
}

int estimatedKeepPercent(CompressionLevel level)
{
    const LevelNumbers& n = numbers(level);
    // Whole messages count in full and the excerpt share at 0.28 of its size. Light gives 0.6 +
    // 0.28 * 0.28 = 0.6784, shown as 68; medium gives 43 and heavy 21.
    return static_cast<int>(std::round((n.keepWholeShare + 0.28 * n.excerptShare) * 100.0));
}

QString keepHint(CompressionLevel level)
{
    return QStringLiteral("约保留 %1% 原文").arg(estimatedKeepPercent(level));
}

} // namespace CompressionLevelX

QString toString(CompressionLevel level)
{
    return QStringLiteral("CompressionLevel.") + QLatin1String(numbers(level).name);
}
