/*
 * Turns a legal text into a flat list of blocks, and a block's text into plain and bold runs. The
 * parser walks the lines with one index, and each branch must move it forward or the loop would
 * not end. Bold markers stay in the block text until legalRichSpans() splits it.
 */
#include "features/compliance/ui/legal_markdown.h"

#include <QRegularExpression>

namespace {

QString trimmedRight(const QString& line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

// The block kinds that a paragraph's next line must not start.
bool startsOwnBlock(const QString& trimmed)
{
    // A bare "#" is enough here, though a heading needs "# ". A line such as "#x" therefore ends
    // the paragraph before it and starts a new one.
    return trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1String("> "))
        || trimmed.startsWith(QLatin1String("- ")) || trimmed == QLatin1String("---");
}

// Takes the lines from `index` on whose trimmed form starts with `marker` ("> " or "- "),
// trimmed and without the marker; moves `index` past them.
QStringList takeMarkedLines(const QStringList& lines, qsizetype& index, const QString& marker)
{
    QStringList taken;
    while (index < lines.size()) {
        const QString trimmed = lines.at(index).trimmed();
        if (!trimmed.startsWith(marker))
            break;
        // Both markers are two characters long; one of another length would need a different
        // offset.
        taken << trimmed.mid(2);
        ++index;
    }
    return taken;
}

} // namespace

std::vector<LegalBlock> parseLegalMarkdown(const QString& source)
{
    const QStringList lines = source.split(QLatin1Char('\n'));
    std::vector<LegalBlock> blocks;
    qsizetype i = 0;
    while (i < lines.size()) {
        // Keeps the indentation, so headings, quotes and lists open only at the line's start,
        // while a divider is tested on the fully trimmed form.
        const QString line = trimmedRight(lines.at(i));
        const QString trimmed = lines.at(i).trimmed();
        if (trimmed.isEmpty()) {
            ++i;
            continue;
        }
        struct Marker {
            const char* text;
            int level;
        };
        // Each marker includes its space, so "## x" cannot match "# " and the order of the entries
        // does not matter.
        static const Marker headings[] = { { "### ", 3 }, { "## ", 2 }, { "# ", 1 } };
        bool heading = false;
        for (const Marker& m : headings) {
            const QString marker = QString::fromLatin1(m.text);
            if (line.startsWith(marker)) {
                blocks.push_back({ LegalBlock::Kind::heading, m.level, line.mid(marker.size()), {} });
                heading = true;
                break;
            }
        }
        if (heading) {
            ++i;
            continue;
        }
        if (line.startsWith(QLatin1String("> "))) {
            // The current line starts with the marker, so at least one line is taken and the index
            // advances.
            const QStringList parts = takeMarkedLines(lines, i, QStringLiteral("> "));
            blocks.push_back({ LegalBlock::Kind::quote, 0, parts.join(QLatin1Char(' ')), {} });
            continue;
        }
        if (line.startsWith(QLatin1String("- "))) {
            blocks.push_back(
                { LegalBlock::Kind::list, 0, {}, takeMarkedLines(lines, i, QStringLiteral("- ")) });
            continue;
        }
        if (trimmed == QLatin1String("---")) {
            blocks.push_back({ LegalBlock::Kind::divider, 0, {}, {} });
            ++i;
            continue;
        }
        QString paragraph = line;
        ++i;
        while (i < lines.size()) {
            const QString next = lines.at(i).trimmed();
            if (next.isEmpty() || startsOwnBlock(next))
                break;
            // Joined without a space: "甲" followed by "  乙" gives "甲乙".
            paragraph += next;
            ++i;
        }
        blocks.push_back({ LegalBlock::Kind::paragraph, 0, paragraph, {} });
    }
    return blocks;
}

std::vector<LegalSpan> legalRichSpans(const QString& text)
{
    static const QRegularExpression bold(QStringLiteral("\\*\\*(.+?)\\*\\*"));
    std::vector<LegalSpan> spans;
    qsizetype at = 0;
    auto matches = bold.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        // Skips empty plain runs. For "a**b**c" the match starts at 1 and ends at 6, giving plain
        // "a", bold "b" and, after the loop, plain "c".
        if (match.capturedStart() > at)
            spans.push_back({ text.mid(at, match.capturedStart() - at), false });
        spans.push_back({ match.captured(1), true });
        at = match.capturedEnd();
    }
    if (at < text.size())
        spans.push_back({ text.mid(at), false });
    return spans;
}

qreal legalHeadingSize(int level)
{
    switch (level) {
    case 1:
        return 17;
    case 2:
        return 14;
    // Level 3 and any level outside 1 to 3 end up here.
    default:
        return 12.5;
    }
}
