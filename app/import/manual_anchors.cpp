/*
 * Finds two copied passages in a log by exact search and takes each one's head from the text
 * before its first match.
 */
#include "import/manual_anchors.h"

#include "text/import_text.h"

std::optional<ManualAnchors> ManualAnchors::build(
    const QString& aiSample, const QString& rawText, const QString& humanSample)
{
    const QString ai = trimText(aiSample);
    const QString human = trimText(humanSample);
    // An empty sample would match at position 0, so it has to be turned away before the search.
    if (ai.isEmpty() || human.isEmpty())
        return std::nullopt;
    const qsizetype aiAt = rawText.indexOf(ai);
    const qsizetype humanAt = rawText.indexOf(human);
    if (aiAt < 0 || humanAt < 0)
        return std::nullopt;
    return ManualAnchors { rawText, ai, human, headAt(rawText, aiAt), headAt(rawText, humanAt) };
}

QString ManualAnchors::headAt(const QString& text, qsizetype position)
{
    position = std::clamp<qsizetype>(position, 0, text.size());
    qsizetype lineStart = position;
    while (lineStart > 0 && text.at(lineStart - 1) != QLatin1Char('\n'))
        --lineStart;
    const QString sameLine = trimText(text.mid(lineStart, position - lineStart));
    // For "AI: hello" and position 4 the head is "AI:"; a passage that starts its line leaves
    // nothing here, so the walk upward decides.
    if (sameLine.size() >= 1 && sameLine.size() <= 30)
        return sameLine;
    // Walk up line by line, skipping blank ones. lineStart - 1 is the line feed ending the line above.
    qsizetype end = lineStart - 1;
    while (end >= 0) {
        qsizetype start = end;
        while (start > 0 && text.at(start - 1) != QLatin1Char('\n'))
            --start;
        const QString line = trimText(text.mid(start, end - start));
        if (!line.isEmpty())
            return line;
        // Steps onto the line feed ending the line above, or to -1 past the first line, which ends
        // the loop.
        end = start - 1;
    }
    return QString();
}
