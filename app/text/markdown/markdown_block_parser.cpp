/*
 * Cuts text into Markdown blocks in one forward pass over its lines. At each line parse() tries
 * the block kinds in a fixed order, and a line that opens none of them starts a paragraph. Each
 * branch moves the index past the lines it took, so no line lands in two blocks. The recognisers
 * are shared: the paragraph loop asks them whether the next line would open something else. Text
 * is stored with its inline marks still in place.
 */
#include "text/markdown/markdown_block_parser.h"

#include "text/markdown/markdown_text.h"

using markdown_text::isAsciiDigit;
using markdown_text::isLineTerminator;
using markdown_text::isSpace;
using markdown_text::trimmed;

namespace {

const QString kFence = QStringLiteral("```");

// Lines from parse() are already split at "\n", so this looks for whatever else isLineTerminator
// counts as a line end.
bool hasLineTerminator(QStringView s)
{
    for (QChar c : s)
        if (isLineTerminator(c))
            return true;
    return false;
}

// Whether a following line may continue a paragraph.
bool continuesParagraph(QStringView raw)
{
    const QStringView line = trimmed(raw);
    // Looser than headingLevel: "#tag" ends the paragraph above it although it is no heading, and
    // then starts a paragraph of its own.
    if (line.isEmpty() || line.startsWith(kFence) || line.startsWith(u'#') || line.startsWith(u'>'))
        return false;
    if (MarkdownBlockParser::isRule(line))
        return false;
    return !MarkdownBlockParser::listMarker(raw);
}

} // namespace

// Spaces between the marks are skipped, so "- - -" counts three and is a rule, while "--" is too
// short and "-*-" mixes marks.
bool MarkdownBlockParser::isRule(QStringView line)
{
    QChar mark;
    int count = 0;
    for (QChar c : line) {
        if (c == u' ')
            continue;
        if (count == 0) {
            if (c != u'-' && c != u'*' && c != u'_')
                return false;
            mark = c;
        } else if (c != mark) {
            return false;
        }
        ++count;
    }
    return count >= 3;
}

// A pipe at index 0 does not count: "---|---" passes, but "|---" and a plain "---" do not, which
// leaves the latter to be read as a rule.
bool MarkdownBlockParser::isTableSeparator(QStringView raw)
{
    bool pipeAfterFirst = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'|') {
            if (i > 0)
                pipeAfterFirst = true;
        } else if (c != u':' && c != u'-' && !isSpace(c)) {
            return false;
        }
    }
    return pipeAfterFirst;
}

int MarkdownBlockParser::headingLevel(QStringView line, QString* text)
{
    int hashes = 0;
    while (hashes < line.size() && line[hashes] == u'#')
        ++hashes;
    // Five or more hashes, or hashes with no white space after them, make no heading. parse()
    // passes a trimmed line, so "# " arrives as "#" and is refused here too.
    if (hashes < 1 || hashes > 4 || hashes >= line.size() || !isSpace(line[hashes]))
        return 0;
    qsizetype start = hashes;
    while (start < line.size() && isSpace(line[start]))
        ++start;
    const QStringView rest = line.sliced(start);
    if (hasLineTerminator(rest))
        return 0;
    // Written on success only; the caller's string is untouched when 0 is returned.
    if (text)
        *text = rest.toString();
    return hashes;
}

// Takes the untrimmed line, because the white space before the marker becomes the indent. For "
// 12. tea" the indent is 2, the marker "12." and textStart 6.
std::optional<MarkdownBlockParser::ListMarker> MarkdownBlockParser::listMarker(QStringView raw)
{
    qsizetype i = 0;
    while (i < raw.size() && isSpace(raw[i]))
        ++i;
    const qsizetype markStart = i;
    if (i < raw.size() && (raw[i] == u'-' || raw[i] == u'*' || raw[i] == u'+')) {
        ++i;
    } else {
        while (i < raw.size() && isAsciiDigit(raw[i]))
            ++i;
        if (i == markStart || i >= raw.size() || raw[i] != u'.')
            return std::nullopt;
        ++i;
    }
    // White space is required after the marker, which keeps "-5", "3.14" and "**bold**" as
    // ordinary text.
    if (i >= raw.size() || !isSpace(raw[i]))
        return std::nullopt;
    ListMarker m;
    m.indent = int(markStart);
    m.marker = raw.sliced(markStart, i - markStart).toString();
    while (i < raw.size() && isSpace(raw[i]))
        ++i;
    m.textStart = i;
    return m;
}

std::optional<MarkdownBlockParser::ListMarker> MarkdownBlockParser::listItem(QStringView raw)
{
    auto m = listMarker(raw);
    if (!m || hasLineTerminator(raw.sliced(m->textStart)))
        return std::nullopt;
    return m;
}

// The outer pipes are optional: "| a | b |" and "a | b" both give "a" and "b". Left in, they would
// add an empty cell at each end; empty cells between inner pipes are kept.
QStringList MarkdownBlockParser::_splitRow(QStringView line)
{
    qsizetype from = 0;
    while (from < line.size() && isSpace(line[from]))
        ++from;
    if (from < line.size() && line[from] == u'|')
        ++from;
    else
        from = 0;
    qsizetype to = line.size();
    while (to > from && isSpace(line[to - 1]))
        --to;
    // The to > from test stops a lone "|" from being taken as both the leading and the trailing
    // pipe.
    if (to > from && line[to - 1] == u'|')
        --to;
    else
        to = line.size();
    QStringList cells;
    const QStringView body = line.sliced(from, to - from);
    qsizetype start = 0;
    // Runs one step past the last character so that the final cell, which has no pipe after it, is
    // also added.
    for (qsizetype i = 0; i <= body.size(); ++i) {
        if (i == body.size() || body[i] == u'|') {
            cells.append(trimmed(body.sliced(start, i - start)).toString());
            start = i + 1;
        }
    }
    return cells;
}

// Matches a formula opening at `index` and yields its source with the index of the first line
// after it. It changes no state, so parse() can also call it just to look ahead from a paragraph.
std::optional<MarkdownBlockParser::BlockMath> MarkdownBlockParser::_matchBlockMath(
    const QStringList& lines, qsizetype index)
{
    const QStringView line = trimmed(lines.at(index));
    QString close;
    if (line.startsWith(u"\\["))
        close = QStringLiteral("\\]");
    else if (line.startsWith(u"$$"))
        close = QStringLiteral("$$");
    else
        return std::nullopt;
    const QStringView rest = trimmed(line.sliced(2));
    const qsizetype inLine = rest.indexOf(close);
    if (inLine >= 0)
        return BlockMath { trimmed(rest.first(inLine)).toString(), index + 1 };

    QStringList parts;
    if (!rest.isEmpty())
        parts.append(rest.toString());
    // Stands when no closing mark is found: the formula then takes all remaining lines.
    qsizetype next = lines.size();
    for (qsizetype j = index + 1; j < lines.size(); ++j) {
        const QString& raw = lines.at(j);
        const qsizetype at = raw.indexOf(close);
        if (at >= 0) {
            const QStringView part = trimmed(QStringView(raw).first(at));
            if (!part.isEmpty())
                parts.append(part.toString());
            next = j + 1;
            break;
        }
        // Inner lines keep their indentation; just the joined result is trimmed at its ends.
        parts.append(raw);
    }
    return BlockMath { markdown_text::trimmedString(parts.join(QLatin1Char('\n'))), next };
}

QList<MarkdownBlock> MarkdownBlockParser::parse(const QString& content)
{
    QList<MarkdownBlock> blocks;
    if (content.isEmpty())
        return blocks;
    QString text = content;
    // Without this, each line of CRLF text would end in "\r", which code lines and list items,
    // copied untrimmed, would carry into their blocks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype count = lines.size();

    qsizetype i = 0;
    while (i < count) {
        const QString& raw = lines.at(i);
        const QStringView line = trimmed(raw);

        // Tested first and consumed whole, so "#", ">" or "$$" inside code is not read as markup.
        // Whatever follows the opening backticks is dropped.
        if (line.startsWith(kFence)) {
            QStringList code;
            qsizetype j = i + 1;
            while (j < count && !trimmed(lines.at(j)).startsWith(kFence))
                code.append(lines.at(j++));
            MarkdownBlock b;
            b.kind = MarkdownBlock::Kind::code;
            b.text = code.join(QLatin1Char('\n'));
            blocks.append(std::move(b));
            // Skips the closing fence. If there was none, j equals count and i ends at count + 1,
            // which still stops the outer loop.
            i = j + 1;
            continue;
        }
        if (auto math = _matchBlockMath(lines, i)) {
            MarkdownBlock b;
            b.kind = MarkdownBlock::Kind::displayMath;
            b.text = math->tex;
            blocks.append(std::move(b));
            i = math->nextLine;
            continue;
        }
        if (line.isEmpty()) {
            ++i;
            continue;
        }
        // Must come before the list test, since "- - -" and "* * *" also look like list items.
        if (isRule(line)) {
            MarkdownBlock b;
            b.kind = MarkdownBlock::Kind::rule;
            blocks.append(std::move(b));
            ++i;
            continue;
        }
        QString headingText;
        if (const int level = headingLevel(line, &headingText)) {
            MarkdownBlock b;
            b.kind = MarkdownBlock::Kind::heading;
            b.level = level;
            b.text = headingText;
            // Refers to the content's first line, not its first block: a heading after a blank
            // line does not qualify.
            b.firstLine = i == 0;
            blocks.append(std::move(b));
            ++i;
            continue;
        }
        // A line with a pipe is a header only if a separator follows. As this precedes the quote
        // and list tests, "- a | b" above a separator becomes a table.
        if (line.contains(u'|') && i + 1 < count && isTableSeparator(lines.at(i + 1))) {
            MarkdownBlock b;
            b.kind = MarkdownBlock::Kind::table;
            b.rows.append(_splitRow(line));
            qsizetype j = i + 2;
            // Rows start below the separator and end at the first line without a pipe, blank lines
            // included.
            while (j < count && lines.at(j).contains(QLatin1Char('|')))
                b.rows.append(_splitRow(trimmed(lines.at(j++))));
            blocks.append(std::move(b));
            i = j;
            continue;
        }
        if (line.startsWith(u'>')) {
            QStringList quoted;
            qsizetype j = i;
            while (j < count) {
                QStringView l = trimmed(lines.at(j));
                if (!l.startsWith(u'>'))
                    break;
                l = l.sliced(1);
                // Removes one white-space character at most, so ">   x" keeps two spaces. A bare
                // ">" adds an empty line to the quote.
                if (!l.isEmpty() && isSpace(l.front()))
                    l = l.sliced(1);
                quoted.append(l.toString());
                ++j;
            }
            MarkdownBlock b;
            b.kind = MarkdownBlock::Kind::quote;
            b.text = quoted.join(QLatin1Char('\n'));
            blocks.append(std::move(b));
            i = j;
            continue;
        }
        if (auto item = listItem(raw)) {
            MarkdownBlock b;
            b.kind = MarkdownBlock::Kind::listItem;
            // The marker is a single bullet sign or digits with a dot, so its last character
            // settles the kind.
            b.numbered = item->marker.back() == u'.';
            b.marker = b.numbered ? item->marker : QStringLiteral("•");
            b.indent = item->indent;
            b.text = raw.mid(item->textStart);
            blocks.append(std::move(b));
            ++i;
            continue;
        }
        // The first line is taken untested, so the pass advances even on lines that
        // continuesParagraph would refuse, such as "#tag".
        QStringList paragraph { raw };
        qsizetype j = i + 1;
        // Models write a display formula or a table straight under a line of text, with no blank
        // line between; taken into the paragraph they would show as raw "$$" and pipes.
        while (j < count && continuesParagraph(lines.at(j)) && !_matchBlockMath(lines, j)
            && !(lines.at(j).contains(u'|') && j + 1 < count && isTableSeparator(lines.at(j + 1))))
            paragraph.append(lines.at(j++));
        MarkdownBlock b;
        b.kind = MarkdownBlock::Kind::paragraph;
        b.text = paragraph.join(QLatin1Char('\n'));
        blocks.append(std::move(b));
        i = j;
    }
    return blocks;
}
