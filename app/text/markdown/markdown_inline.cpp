/*
 * Turns one piece of markdown text into a flat list of spans: plain text, marked text, formulas
 * and citation chips. Formulas are lifted out first and replaced by numbered placeholders, so that
 * stars or underscores inside them are not read as marks. One left-to-right scan then matches
 * marks, links, citation markers and placeholders, and puts each formula back by its number. Two
 * helpers remember earlier searches, so that many unclosed openers do not each cause a fresh scan
 * to the end of the text. Placeholder characters that belong to no formula are removed from the
 * text on the way out.
 */
#include "text/markdown/markdown_inline.h"

#include "text/markdown/markdown_text.h"

#include <QRegularExpression>

#include <limits>
#include <vector>

using markdown_text::isAsciiDigit;

namespace {

constexpr char16_t kCiteOpen = 0x3014; // 〔
constexpr char16_t kCiteClose = 0x3015; // 〕

// Answers "where is the next character of this set at or after q" in amortised constant time
// while the queries move forward, as they do in one left-to-right scan.
class NextOf {
public:
    // Keeps a view, so the text must outlive the object. A zero b means that there is no second
    // character to stop at.
    NextOf(QStringView text, char16_t a, char16_t b = 0)
        : text_(text)
        , a_(a)
        , b_(b)
    {
    }

    // Returns the text size when nothing is found. The last answer holds for every q between the
    // last query and its result: in "ab*cd" a query at 0 scans to 2, queries at 1 and 2 reuse
    // that, and one at 3 scans on to 5, the size. A query before the last one scans afresh.
    qsizetype from(qsizetype q)
    {
        if (q >= asked_ && q <= found_)
            return found_;
        qsizetype i = q;
        while (i < text_.size() && text_[i] != a_ && (b_ == 0 || text_[i] != b_))
            ++i;
        asked_ = q;
        found_ = i;
        return i;
    }

private:
    QStringView text_;
    char16_t a_;
    char16_t b_;
    // asked_ starts above found_, an empty range, so the first query cannot take the cached
    // answer.
    qsizetype asked_ = 1;
    qsizetype found_ = 0;
};

// Finds matching closers for many starts in one text in linear time. The token scan from any
// start joins the scan from the text's beginning without counting a token on the way (no token
// starts inside another), so one scan with running depths answers every start: the closer for a
// start is the first closing token after it that brings the depth below the depth at the start.
class CloseFinder {
public:
    // The text is read only here; afterwards the object holds just positions. For "x \( y \) z \)"
    // the tokens stand at 2, 7 and 12 with depths 0, 1 and 0 before them. A start at 0 joins at
    // the first token and is closed at 12; a start at 4 joins at the second and is closed at 7.
    CloseFinder(QStringView text, QStringView open, QStringView close)
    {
        const qsizetype n = text.size();
        joinIndex_.assign(size_t(n) + 1, 0);
        qsizetype q = 0;
        int depth = 0;
        std::vector<int> depthAtToken;
        while (q < n) {
            const qsizetype tokenIndex = qsizetype(tokenPos_.size());
            if (text.sliced(q).startsWith(open)) {
                fillJoin(q, tokenIndex);
                tokenPos_.push_back(q);
                isClose_.push_back(false);
                depthAtToken.push_back(depth);
                ++depth;
                q += open.size();
            } else if (text.sliced(q).startsWith(close)) {
                fillJoin(q, tokenIndex);
                tokenPos_.push_back(q);
                isClose_.push_back(true);
                depthAtToken.push_back(depth);
                --depth;
                q += close.size();
            } else {
                fillJoin(q, tokenIndex);
                ++q;
            }
        }
        fillJoin(n, qsizetype(tokenPos_.size()));
        tokenDepth_ = std::move(depthAtToken);
        // Seen from a start that joins at token t, the depth there counts as one; the scan ends at
        // the first closing token u >= t whose depth before it equals the depth at t. Depth moves
        // by one per token, so none can drop below it earlier. Scanning from the right, remember
        // per depth the nearest closing token.
        const qsizetype tokens = qsizetype(tokenPos_.size());
        answer_.assign(size_t(tokens) + 1, -1);
        // Closers without an opener drive the depth below zero, down to minus the token count. The
        // offset shifts every depth to an index of at least 1.
        const qsizetype offset = tokens + 1;
        std::vector<qsizetype> nearestClose(size_t(2 * tokens + 3), -1);
        for (qsizetype t = tokens - 1; t >= 0; --t) {
            const qsizetype d = tokenDepth_[size_t(t)] + offset;
            // A closing token is entered before the lookup because it can answer for itself: a
            // start that joins right at a closer ends there.
            if (isClose_[size_t(t)])
                nearestClose[size_t(d)] = t;
            answer_[size_t(t)] = nearestClose[size_t(d)];
        }
    }

    // Returns the position of the closing token, not the end of it, or -1 if there is none. The
    // start is meant to be just past an opening token.
    qsizetype closeAfter(qsizetype start) const
    {
        if (start >= qsizetype(joinIndex_.size()))
            return -1;
        const qsizetype t = joinIndex_[size_t(start)];
        if (t >= qsizetype(tokenPos_.size()))
            return -1;
        const qsizetype u = answer_[size_t(t)];
        return u < 0 ? -1 : tokenPos_[size_t(u)];
    }

private:
    // Gives all positions not yet filled, up to and including this one, the same next token.
    // Positions inside a token are filled on the following call, so they point to the token after
    // it.
    void fillJoin(qsizetype upTo, qsizetype tokenIndex)
    {
        while (filled_ <= upTo)
            joinIndex_[size_t(filled_++)] = tokenIndex;
    }

    std::vector<qsizetype> joinIndex_; // text position -> first token at or after it on the main scan
    std::vector<qsizetype> tokenPos_;
    std::vector<bool> isClose_;
    std::vector<int> tokenDepth_;
    std::vector<qsizetype> answer_;
    qsizetype filled_ = 0;
};

// The length of the citation marker ("〔", digits, "〕") at i, or 0.
qsizetype markerAt(QStringView text, qsizetype i)
{
    if (i >= text.size() || text[i] != kCiteOpen)
        return 0;
    qsizetype j = i + 1;
    while (j < text.size() && isAsciiDigit(text[j]))
        ++j;
    // At least one digit is required, so a bare pair of brackets gives 0. A marker with two digits
    // gives 4, brackets included.
    return j > i + 1 && j < text.size() && text[j] == kCiteClose ? j + 1 - i : 0;
}

bool holdsMarker(QStringView text)
{
    for (qsizetype i = text.indexOf(kCiteOpen); i >= 0; i = text.indexOf(kCiteOpen, i + 1)) {
        if (markerAt(text, i))
            return true;
    }
    return false;
}

// The number is the key under which the formula is stored, and _inline reads it back with
// readNumber.
QString placeholder(qint64 k)
{
    return QChar(MarkdownInline::kPlaceholderOpen) + QString::number(k)
        + QChar(MarkdownInline::kPlaceholderClose);
}

} // namespace

// Expects ASCII digits only and checks no character itself; empty input gives 0. Returns nothing
// when the value does not fit.
std::optional<qint64> MarkdownInline::readNumber(QStringView digits)
{
    qint64 value = 0;
    for (QChar c : digits) {
        const int d = c.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. With 922337203685477580
        // read so far, a final 7 still fits and gives the largest value, while an 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Scans directly for a single closer, with start just past the opener, so the depth begins at one.
// Nested pairs are stepped over, and -1 means that the opener is never closed.
qsizetype MarkdownInline::findClose(QStringView text, qsizetype start, QStringView open, QStringView close)
{
    int depth = 1;
    qsizetype q = start;
    while (q < text.size()) {
        if (text.sliced(q).startsWith(open)) {
            ++depth;
            q += open.size();
        } else if (text.sliced(q).startsWith(close)) {
            if (depth == 1)
                return q;
            --depth;
            q += close.size();
        } else {
            ++q;
        }
    }
    return -1;
}

// Strips math delimiters from a formula's source, outermost pairs first and then any left inside.
// "\(a\) + \(b\)" loses its outer two characters on each side, and the removals below turn the
// rest into "a + b".
QString MarkdownInline::_unwrapMath(const QString& source)
{
    QString x = markdown_text::trimmedString(source);
    // Four characters are the least that hold both delimiters without overlap.
    while (x.size() >= 4 && x.startsWith(QLatin1String("\\(")) && x.endsWith(QLatin1String("\\)")))
        x = markdown_text::trimmedString(QStringView(x).sliced(2, x.size() - 4));
    // The forms with two backslashes go first; removing the short ones first would leave a stray
    // backslash behind.
    x.remove(QStringLiteral("\\\\("));
    x.remove(QStringLiteral("\\\\)"));
    x.remove(QStringLiteral("\\("));
    x.remove(QStringLiteral("\\)"));
    // Needs two characters, so that a lone dollar is not taken as both ends. Just one pair is
    // peeled.
    if (x.size() >= 2 && x.startsWith(u'$') && x.endsWith(u'$'))
        x = markdown_text::trimmedString(QStringView(x).sliced(1, x.size() - 2));
    return markdown_text::trimmedString(x);
}

// Adds the braces left out of short fractions: "\frac12" becomes "\frac{1}{2}", and "\dfrac12"
// becomes "\dfrac{1}{2}". A fraction already written with braces does not match, because a brace
// is neither a digit nor a word character.
QString MarkdownInline::_normalizeLatex(const QString& source)
{
    // \w and \d stay ASCII here: a fraction shorthand is only ever written with ASCII.
    static const QRegularExpression frac(QStringLiteral("\\\\frac\\s*(\\d|\\w)(\\d|\\w)?"));
    static const QRegularExpression other(QStringLiteral("\\\\(dfrac|tfrac)\\s*(\\d|\\w)(\\d|\\w)?"));
    auto braced = [](const QRegularExpressionMatch& m, int first, const QString& command) {
        QString out = QLatin1Char('\\') + command + QLatin1Char('{') + m.captured(first) + QLatin1Char('}');
        // The second argument is optional. In "\frac1{2}" just the 1 is captured, and the braces
        // that follow are copied unchanged.
        if (m.capturedLength(first + 1) > 0)
            out += QLatin1Char('{') + m.captured(first + 1) + QLatin1Char('}');
        return out;
    };
    // Copies the text between matches and lets the callback build each replacement. Matches refer
    // to the unchanged input, so the positions stay valid while the output grows.
    auto replaceAll = [](const QString& in, const QRegularExpression& re, auto&& with) {
        QString out;
        qsizetype last = 0;
        auto it = re.globalMatch(in);
        while (it.hasNext()) {
            const auto m = it.next();
            out += QStringView(in).sliced(last, m.capturedStart() - last);
            out += with(m);
            last = m.capturedEnd();
        }
        out += QStringView(in).sliced(last);
        return out;
    };
    if (!source.contains(QLatin1String("frac")))
        return source;
    QString x = replaceAll(
        source, frac, [&](const QRegularExpressionMatch& m) { return braced(m, 1, QStringLiteral("frac")); });
    // Here the first group is the command name, so the arguments start at group 2.
    return replaceAll(
        x, other, [&](const QRegularExpressionMatch& m) { return braced(m, 2, m.captured(1)); });
}

// Replaces each inline formula by a placeholder and files its unwrapped source under the same
// number, counting from 0. Openers that find no closer stay in the text as written.
MarkdownInline::MathExtract MarkdownInline::_extractInlineMath(const QString& input)
{
    MathExtract result;
    const QStringView t(input);
    const qsizetype n = t.size();
    if (!input.contains(u'$') && !input.contains(QLatin1String("\\("))) {
        result.text = input;
        return result;
    }
    QString out;
    out.reserve(n);
    // Each finder is built when its kind of opener first appears, and then serves all later
    // openers of that kind.
    std::optional<CloseFinder> single;
    std::optional<CloseFinder> doubled;
    const QStringView open = u"\\(";
    qint64 k = 0;
    qsizetype p = 0;
    while (p < n) {
        const bool isDoubled = t.sliced(p).startsWith(u"\\\\(");
        if (isDoubled || t.sliced(p).startsWith(open)) {
            const QStringView close = isDoubled ? QStringView(u"\\\\)") : QStringView(u"\\)");
            const qsizetype start = p + (isDoubled ? 3 : 2);
            auto& finder = isDoubled ? doubled : single;
            if (!finder)
                finder.emplace(t, open, close);
            const qsizetype end = finder->closeAfter(start);
            if (end >= 0) {
                out += placeholder(k);
                result.formulas.insert(k, _unwrapMath(t.sliced(start, end - start).toString()));
                ++k;
                p = end + close.size();
            } else {
                // Just one character is copied, so the scan resumes inside the opener. An unclosed
                // "\\(" gives up its first backslash, and the "\(" left over gets its own chance
                // to match.
                out += t[p];
                ++p;
            }
            continue;
        }
        if (t[p] == u'$' && p + 1 < n && t[p + 1] != u'$') {
            const qsizetype c = t.indexOf(u'$', p + 1);
            // A closing dollar after a backslash leaves this opening dollar as plain text; the
            // search does not go on to a later one. The first test also covers a closer that was
            // not found.
            if (c > p + 1 && t[c - 1] != u'\\') {
                QStringView source = t.sliced(p + 1, c - p - 1);
                // Citation markers are put into the text at display time, at the start of the
                // cited passage, and never belong to a formula. Markers that open the formula
                // stand before it; a "$" whose formula would swallow one further in is a lone
                // dollar (a price) and the formula starts at the next one.
                qsizetype lead = 0;
                while (lead < source.size()) {
                    if (const qsizetype m = markerAt(source, lead))
                        lead += m;
                    else if (source[lead].isSpace())
                        ++lead;
                    else
                        break;
                }
                // Spaces alone do not count as a lead; they stay in the source and are trimmed by
                // _unwrapMath.
                const bool led = lead > 0 && holdsMarker(source.first(lead));
                // In "$5 〔1〕 and $x$" the first dollar would enclose a marker, so it stays text
                // and "x" becomes the formula. In "$〔3〕x$" the marker is written out ahead of the
                // placeholder. With nothing but markers and spaces between the dollars, no formula
                // is made.
                if (!holdsMarker(source.sliced(led ? lead : 0)) && !(led && lead == source.size())) {
                    if (led) {
                        out += source.first(lead);
                        source = source.sliced(lead);
                    }
                    out += placeholder(k);
                    result.formulas.insert(k, _unwrapMath(source.toString()));
                    ++k;
                    p = c + 1;
                    continue;
                }
            }
        }
        out += t[p];
        ++p;
    }
    result.text = out;
    return result;
}

// Removes placeholder characters from text about to be shown. Text without any comes back
// unchanged.
QString MarkdownInline::cleanPlain(QStringView text)
{
    bool any = false;
    for (QChar c : text)
        if (c == kPlaceholderOpen || c == kPlaceholderClose) {
            any = true;
            break;
        }
    if (!any)
        return text.toString();
    QString out;
    out.reserve(text.size());
    // First whole placeholders (with or without digits), then whatever stray marks are left.
    QString pass;
    // Whole placeholders have to go before stray marks: dropping the marks alone would leave the
    // digits standing in the text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == kPlaceholderOpen) {
            qsizetype j = i + 1;
            while (j < text.size() && isAsciiDigit(text[j]))
                ++j;
            if (j < text.size() && text[j] == kPlaceholderClose) {
                i = j;
                continue;
            }
        }
        pass += text[i];
    }
    for (QChar c : pass)
        if (c != kPlaceholderOpen && c != kPlaceholderClose)
            out += c;
    return out;
}

QList<InlineSpan> MarkdownInline::_inline(const QString& source)
{
    QList<InlineSpan> spans;
    const MathExtract extract = _extractInlineMath(source);
    // This view and the scanners below point into extract.text, so extract has to live and stay
    // unchanged until the function ends.
    const QStringView p(extract.text);
    const qsizetype n = p.size();

    auto addPlain = [&spans](QStringView piece) {
        if (piece.isEmpty())
            return;
        QString text = cleanPlain(piece);
        if (text.isEmpty())
            return;
        // Neighbouring plain pieces are joined, so a dropped placeholder or an oversized citation
        // does not split the text into two spans.
        if (!spans.isEmpty() && spans.back().kind == InlineSpan::Kind::text
            && spans.back().mark == InlineSpan::Mark::plain) {
            spans.back().text += text;
            return;
        }
        InlineSpan s;
        s.text = std::move(text);
        spans.append(std::move(s));
    };
    // Marked text keeps the formulas written inside it; stray placeholder characters go.
    auto addMarked = [&spans, &extract](InlineSpan::Mark mark, QStringView inside) {
        qsizetype from = 0;
        auto flush = [&](qsizetype to) {
            QString text = cleanPlain(inside.sliced(from, to - from));
            if (text.isEmpty())
                return;
            InlineSpan s;
            s.mark = mark;
            s.text = std::move(text);
            spans.append(std::move(s));
        };
        // Only placeholders are looked for here; other marks and citation markers inside stay as
        // text. The text before each formula is flushed first to keep the order, and a placeholder
        // whose number has no formula disappears.
        for (qsizetype i = 0; i < inside.size(); ++i) {
            if (inside[i] != kPlaceholderOpen)
                continue;
            qsizetype j = i + 1;
            while (j < inside.size() && isAsciiDigit(inside[j]))
                ++j;
            if (j == i + 1 || j >= inside.size() || inside[j] != kPlaceholderClose)
                continue;
            flush(i);
            const auto number = readNumber(inside.sliced(i + 1, j - i - 1));
            if (number && extract.formulas.contains(*number)) {
                InlineSpan s;
                s.kind = InlineSpan::Kind::formula;
                s.mark = mark;
                s.formula = extract.formulas.value(*number);
                spans.append(std::move(s));
            }
            from = j + 1;
            i = j;
        }
        flush(inside.size());
    };

    NextOf star(p, u'*');
    // Where a newline is the second stop, the scan halts at it and the later character test fails,
    // so that mark or link part cannot run across lines. Stars, tildes and equals signs have no
    // such stop.
    NextOf under(p, u'_', u'\n');
    NextOf tilde(p, u'~');
    NextOf equals(p, u'=');
    NextOf tick(p, u'`', u'\n');
    NextOf bracket(p, u']', u'\n');
    NextOf paren(p, u')', u'\n');

    // Reading past the end gives 0, which matches no mark, so the lookaheads need no bounds checks
    // of their own.
    auto at = [&](qsizetype i) -> char16_t { return i < n ? p[i].unicode() : 0; };
    // Each returns the end (exclusive) of a match at i, or 0.
    auto starred = [&](qsizetype i, int count) -> qsizetype {
        for (int c = 0; c < count; ++c)
            if (at(i + c) != u'*')
                return 0;
        const qsizetype k = star.from(i + count);
        // Refuses an empty inside as well as a run longer than count, since the next star then
        // follows at once. In "***x**" nothing matches at 0, and at 1 the pair does, giving a
        // plain "*" and a bold "x".
        if (k == i + count || k >= n)
            return 0;
        for (int c = 0; c < count; ++c)
            if (at(k + c) != u'*')
                return 0;
        return k + count;
    };
    auto paired = [&](qsizetype i, NextOf& next, char16_t mark, int count) -> qsizetype {
        for (int c = 0; c < count; ++c)
            if (at(i + c) != mark)
                return 0;
        // Just the nearest mark is tried as the closer; if too few follow it, there is no match at
        // i.
        const qsizetype k = next.from(i + count);
        if (k == i + count || k >= n)
            return 0;
        for (int c = 0; c < count; ++c)
            if (at(k + c) != mark)
                return 0;
        return k + count;
    };

    // Text from plainFrom up to i has been passed but not yet emitted. Each match has to emit it
    // before adding its own span, or the order would break, and then moves both past the match.
    qsizetype plainFrom = 0;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = p[i].unicode();
        qsizetype end = 0;
        InlineSpan::Mark mark = InlineSpan::Mark::plain;
        int inner = 0; // characters of mark on each side
        switch (c) {
        case kPlaceholderOpen: {
            qsizetype j = i + 1;
            while (j < n && isAsciiDigit(p[j]))
                ++j;
            if (j > i + 1 && at(j) == kPlaceholderClose) {
                addPlain(p.sliced(plainFrom, i - plainFrom));
                const auto number = readNumber(p.sliced(i + 1, j - i - 1));
                if (number && extract.formulas.contains(*number)) {
                    InlineSpan s;
                    s.kind = InlineSpan::Kind::formula;
                    s.formula = extract.formulas.value(*number);
                    spans.append(std::move(s));
                }
                i = plainFrom = j + 1;
                continue;
            }
            break;
        }
        case u'*':
            if ((end = starred(i, 3))) {
                mark = InlineSpan::Mark::boldAccent;
                inner = 3;
            } else if ((end = starred(i, 2))) {
                mark = InlineSpan::Mark::bold;
                inner = 2;
            } else if ((end = starred(i, 1))) {
                mark = InlineSpan::Mark::emphasis;
                inner = 1;
            }
            break;
        case u'_':
            if ((end = paired(i, under, u'_', 2))) {
                mark = InlineSpan::Mark::bold;
                inner = 2;
            } else if ((end = paired(i, under, u'_', 1))) {
                mark = InlineSpan::Mark::emphasis;
                inner = 1;
            }
            break;
        case u'~':
            if ((end = paired(i, tilde, u'~', 2))) {
                mark = InlineSpan::Mark::strike;
                inner = 2;
            }
            break;
        case u'=':
            if ((end = paired(i, equals, u'=', 2))) {
                mark = InlineSpan::Mark::highlight;
                inner = 2;
            }
            break;
        case u'`':
            if ((end = paired(i, tick, u'`', 1))) {
                mark = InlineSpan::Mark::code;
                inner = 1;
            }
            break;
        case u'[': {
            const qsizetype k = bracket.from(i + 1);
            // The scan may have stopped at a newline or at the end, so the bracket itself is
            // checked. The label must not be empty, and neither must the address.
            if (k > i + 1 && k < n && p[k] == u']' && at(k + 1) == u'(') {
                const qsizetype m = paren.from(k + 2);
                if (m > k + 2 && m < n && p[m] == u')') {
                    addPlain(p.sliced(plainFrom, i - plainFrom));
                    const QStringView label = p.sliced(i + 1, k - i - 1);
                    const QStringView address = p.sliced(k + 2, m - k - 2);
                    // A link is shown as "label (address)", or as the address alone when both are
                    // equal. addMarked copies what it needs, so a view of this temporary string is
                    // enough.
                    addMarked(InlineSpan::Mark::link,
                        label == address ? address.toString()
                                         : label.toString() + QStringLiteral(" (") + address.toString()
                                + QLatin1Char(')'));
                    i = plainFrom = m + 1;
                    continue;
                }
            }
            break;
        }
        case kCiteOpen: {
            qsizetype j = i + 1;
            while (j < n && isAsciiDigit(p[j]))
                ++j;
            if (j > i + 1 && at(j) == kCiteClose) {
                addPlain(p.sliced(plainFrom, i - plainFrom));
                const QStringView digits = p.sliced(i + 1, j - i - 1);
                if (const auto number = readNumber(digits)) {
                    InlineSpan s;
                    s.kind = InlineSpan::Kind::chip;
                    s.citation = *number;
                    // The number is written anew, so leading zeros vanish from the chip's label.
                    s.text = QString::number(*number);
                    spans.append(std::move(s));
                } else {
                    // Too large to be a citation: shown as the marker text, not tappable.
                    addPlain(p.sliced(i, j + 1 - i));
                }
                i = plainFrom = j + 1;
                continue;
            }
            break;
        }
        default:
            break;
        }
        if (end) {
            addPlain(p.sliced(plainFrom, i - plainFrom));
            // For "a **b** c" i is 2, end is 7 and inner is 2, so the inside starts at 4 and is 1
            // long.
            addMarked(mark, p.sliced(i + inner, end - i - 2 * inner));
            i = plainFrom = end;
            continue;
        }
        ++i;
    }
    // Emits what follows the last match; addPlain ignores it when empty.
    addPlain(p.sliced(plainFrom));
    return spans;
}
