#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The small line-based Markdown of the legal texts: headings "# ", "## ", "### ", quotes
// "> ", bullet lists "- ", dividers "---", paragraphs whose lines run on without a blank (they
// are Chinese), and "**bold**" inside any of them. Nothing else is markup.
struct LegalBlock {
    enum class Kind { heading, paragraph, quote, list, divider };
    Kind kind = Kind::paragraph;
    int level = 0; // headings: 1 for "# ", 2 for "## ", 3 for "### "
    QString text; // headings, paragraphs and quotes
    QStringList items; // lists

    bool operator==(const LegalBlock&) const = default;
};

// A run of text in the base style or in bold.
struct LegalSpan {
    QString text;
    bool bold = false;

    bool operator==(const LegalSpan&) const = default;
};

std::vector<LegalBlock> parseLegalMarkdown(const QString& source);

// Splits a block's text at every non-overlapping shortest "**…**" pair; a "**" without a
// partner stays as it is.
std::vector<LegalSpan> legalRichSpans(const QString& text);

// Pixel size of a heading level: 17, 14 and 12.5.
qreal legalHeadingSize(int level);
