#pragma once

#include "text/markdown/markdown_block.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The block pass of MarkdownView: works line by line and accepts any text; whatever matches no
// construct is a paragraph. Pure functions.
class MarkdownBlockParser {
public:
    // A display formula found at a line: its source without delimiters and the first line after it.
    struct BlockMath {
        QString tex;
        qsizetype nextLine = 0;
    };

    static QList<MarkdownBlock> parse(const QString& content);

    // The display formula that starts at line `index` ("\[ … \]" or "$$ … $$"), if any.
    static std::optional<BlockMath> _matchBlockMath(const QStringList& lines, qsizetype index);

    // The cells of one table line, trimmed; outer pipes are dropped.
    static QStringList _splitRow(QStringView line);

    // Three or more of the same "-", "*" or "_", spaces (only spaces) ignored.
    static bool isRule(QStringView trimmedLine);
    // "^\s*\|?[\s:\-|]+\|[\s:\-|]*$"
    static bool isTableSeparator(QStringView rawLine);
    // "^(#{1,4})\s+(.*)$" on a trimmed line: the level (0 when none) and the text.
    static int headingLevel(QStringView trimmedLine, QString* text = nullptr);

    struct ListMarker {
        int indent = 0; // leading white-space characters
        QString marker; // "-", "*", "+" or digits and "."
        qsizetype textStart = 0; // where the item text begins
    };
    // "^(\s*)([-*+]|\d+\.)\s+" — the start of a list item, without looking at the rest.
    static std::optional<ListMarker> listMarker(QStringView rawLine);
    // The whole list item form "^(\s*)([-*+]|\d+\.)\s+(.*)$".
    static std::optional<ListMarker> listItem(QStringView rawLine);
};
