/*
 * Turns TeX math source into a tree of TexNode by recursive descent, straight from the characters.
 * parse starts parseLines, which splits at line breaks; parseList gathers atoms up to a token that
 * ends a list, and parseAtom hands each one to parseCharacter, parseCommand or attachScript, which
 * call back into parseList and parseArgument for nested parts. The methods share the read position
 * pos_, the nesting count depth_ and the flag pendingNot_, set by \not and used up by the next
 * symbol. A stop token is left unread for the caller, which checks that it is the one it expects.
 * Errors throw, so no partial tree comes out.
 */
#include "text/tex/tex_parser.h"

#include "text/tex/tex_node_builders.h"
#include "text/tex/tex_parse_error.h"
#include "text/tex/tex_symbols.h"

#include <QHash>
#include <QRegularExpression>

namespace {

using tex_node_builders::groupNode;
using tex_node_builders::spaceNode;
using tex_node_builders::styleNode;
using tex_node_builders::symbolNode;

bool isAsciiLetter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QString fromCode(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// Runs after the argument has been parsed, so an inner command has already marked its letters and
// wins: in \mathbf{a\mathrm{b}} the b stays roman and only the a turns bold. Child lists are
// walked too, which reaches letters in fractions and scripts.
void applyVariant(TexList& list, TexVariant variant)
{
    for (TexNode& n : list) {
        if (n.kind == TexNode::Kind::symbol && n.variant == TexVariant::normal)
            n.variant = variant;
        for (TexList& child : n.lists)
            applyVariant(child, variant);
    }
}

// Widths are in mu, 18 to the em, so \quad is 1 em and \, a sixth of one; negative widths pull the
// neighbours together.
const QHash<QString, double>& spacingCommands()
{
    static const QHash<QString, double> table = {
        { QStringLiteral(","), 3 },
        { QStringLiteral(":"), 4 },
        { QStringLiteral(">"), 4 },
        { QStringLiteral(";"), 5 },
        { QStringLiteral("!"), -3 },
        { QStringLiteral(" "), 6 },
        { QStringLiteral("quad"), 18 },
        { QStringLiteral("qquad"), 36 },
        { QStringLiteral("enspace"), 9 },
        { QStringLiteral("thinspace"), 3 },
        { QStringLiteral("medspace"), 4 },
        { QStringLiteral("thickspace"), 5 },
        { QStringLiteral("negthinspace"), -3 },
        { QStringLiteral("negmedspace"), -4 },
        { QStringLiteral("negthickspace"), -5 },
        { QStringLiteral("space"), 6 },
        { QStringLiteral("nobreakspace"), 6 },
    };
    return table;
}

// Maps a relation to its ready-made negated character. It is keyed by the symbol's text, not by a
// command name, so a typed = and a command that yields the same text share one entry. Symbols not
// listed get the combining stroke U+0338 instead.
const QHash<QString, QString>& negations()
{
    static const QHash<QString, QString> table = {
        { QStringLiteral("="), QStringLiteral("≠") },
        { QStringLiteral("∈"), QStringLiteral("∉") },
        { QStringLiteral("⊂"), QStringLiteral("⊄") },
        { QStringLiteral("⊃"), QStringLiteral("⊅") },
        { QStringLiteral("≡"), QStringLiteral("≢") },
        { QStringLiteral("<"), QStringLiteral("≮") },
        { QStringLiteral(">"), QStringLiteral("≯") },
        { QStringLiteral("≤"), QStringLiteral("≰") },
        { QStringLiteral("≥"), QStringLiteral("≱") },
        { QStringLiteral("∼"), QStringLiteral("≁") },
        { QStringLiteral("≈"), QStringLiteral("≉") },
        { QStringLiteral("⊆"), QStringLiteral("⊈") },
        { QStringLiteral("⊇"), QStringLiteral("⊉") },
        { QStringLiteral("∣"), QStringLiteral("∤") },
        { QStringLiteral("∥"), QStringLiteral("∦") },
        { QStringLiteral("≅"), QStringLiteral("≇") },
    };
    return table;
}

} // namespace

// Counts one level for each parseList and parseArgument in progress, which bounds the recursion
// and so the call stack. A braced argument counts twice, once in each method. Exactly kMaxDepth
// levels are still accepted.
TexParser::DepthGuard::DepthGuard(TexParser* p)
    : parser(p)
{
    if (++parser->depth_ > kMaxDepth)
        parser->fail(QStringLiteral("nested too deeply"));
}

TexParser::TexParser(const QString& source, int depth)
    : src_(source)
    , depth_(depth)
{
}

// Always throws, which is why functions that must return a value can end with a call to it.
// TexFormula::layOut catches the error and returns no boxes.
void TexParser::fail(const QString& why) const
{
    throw TexParseError(why.toStdString());
}

TexList TexParser::parse(const QString& source)
{
    // Thrown directly because fail needs a parser object, and none has been made yet.
    if (source.size() > kMaxLength)
        throw TexParseError("formula too long");
    TexParser parser(source);
    TexList list = parser.parseLines();
    // parseLines also returns at tokens that only an enclosing construct could accept. At the top
    // level nothing encloses it, so anything but the end is an error: a stray }, a &, or a command
    // such as \right or \end.
    const Token t = parser.peek();
    if (t.type == Token::Type::endGroup)
        parser.fail(QStringLiteral("unexpected }"));
    if (t.type == Token::Type::alignTab)
        parser.fail(QStringLiteral("& outside an environment"));
    if (t.type != Token::Type::end)
        parser.fail(QStringLiteral("unexpected \\") + t.name);
    // When tag_ is set, it goes behind the whole formula, after a space of 36 mu (2 em).
    if (parser.tag_) {
        list.push_back(spaceNode(36));
        list.push_back(std::move(*parser.tag_));
    }
    return list;
}

bool TexParser::atLineBreak()
{
    const Token t = peek();
    return t.type == Token::Type::command
        && (t.name == QLatin1String("\\") || t.name == QLatin1String("cr")
            || t.name == QLatin1String("newline"));
}

// Each row is a parseList of its own, so \over in one row does not reach into the next.
TexList TexParser::parseLines()
{
    std::vector<TexList> rows;
    rows.push_back(parseList());
    while (atLineBreak()) {
        next();
        // The extra spacing of a break such as \\[4pt] is read and dropped; left in place, it
        // would show up as symbols at the start of the next row.
        parseOptionalRaw();
        rows.push_back(parseList());
    }
    // Without a break the list is returned as it is, so an ordinary formula is not wrapped in an
    // array.
    if (rows.size() == 1)
        return std::move(rows.front());
    // Lines broken with \\ outside an environment are centred one below the other, in the
    // style the formula already has.
    TexNode lines;
    lines.kind = TexNode::Kind::array;
    lines.columns = 1;
    lines.align = QStringLiteral("c");
    lines.rowGapKind = 2;
    for (TexList& row : rows)
        lines.lists.push_back(std::move(row));
    return TexList { std::move(lines) };
}

void TexParser::skipSpaces()
{
    while (pos_ < src_.size() && (src_.at(pos_).isSpace()))
        ++pos_;
}

// Reads a token and puts the position back, which works only as long as next changes nothing but
// pos_.
TexParser::Token TexParser::peek()
{
    const qsizetype saved = pos_;
    Token t = next();
    pos_ = saved;
    return t;
}

// White space is skipped before each token, so it never becomes one; code that cares about spaces,
// such as parseText, has to read src_ itself.
TexParser::Token TexParser::next()
{
    skipSpaces();
    Token t;
    if (pos_ >= src_.size())
        return t;
    const QChar c = src_.at(pos_);
    if (c == u'\\') {
        t.type = Token::Type::command;
        ++pos_;
        if (pos_ >= src_.size()) {
            t.name = QStringLiteral(" ");
            return t;
        }
        const qsizetype start = pos_;
        // A command name is the longest run of ASCII letters, so \alpha2 is \alpha followed by the
        // character 2.
        while (pos_ < src_.size() && isAsciiLetter(src_.at(pos_).unicode()))
            ++pos_;
        if (pos_ == start)
            ++pos_; // a one-character command such as \, or \{
        t.name = src_.mid(start, pos_ - start);
        // A backslash before a tab or a newline becomes the same command as one before a space,
        // the key that spacingCommands knows.
        if (t.name.size() == 1 && t.name.at(0).isSpace())
            t.name = QStringLiteral(" ");
        return t;
    }
    ++pos_;
    switch (c.unicode()) {
    case u'{':
        t.type = Token::Type::beginGroup;
        return t;
    case u'}':
        t.type = Token::Type::endGroup;
        return t;
    case u'^':
        t.type = Token::Type::superscript;
        return t;
    case u'_':
        t.type = Token::Type::subscript;
        return t;
    case u'&':
        t.type = Token::Type::alignTab;
        return t;
    default:
        break;
    }
    t.type = Token::Type::character;
    // A character beyond U+FFFF is stored as two UTF-16 units; they are joined here so that it
    // arrives as one code point and pos_ does not stop in the middle of it.
    if (c.isHighSurrogate() && pos_ < src_.size() && src_.at(pos_).isLowSurrogate()) {
        t.ch = QChar::surrogateToUcs4(c, src_.at(pos_));
        ++pos_;
    } else {
        t.ch = c.unicode();
    }
    return t;
}

// Says whether the next token ends the current list. Nothing is consumed, so the caller can tell
// which token it was: parseEnvironment looks for &, line breaks and \end, the \left branch for
// \middle and \right.
bool TexParser::atStop()
{
    const Token t = peek();
    switch (t.type) {
    case Token::Type::end:
    case Token::Type::endGroup:
    case Token::Type::alignTab:
        return true;
    case Token::Type::command:
        return t.name == QLatin1String("\\") || t.name == QLatin1String("cr")
            || t.name == QLatin1String("newline") || t.name == QLatin1String("end")
            || t.name == QLatin1String("right") || t.name == QLatin1String("middle");
    default:
        return false;
    }
}

TexList TexParser::parseList()
{
    DepthGuard guard(this);
    TexList list;
    // \over and its kin split the whole group into a numerator and a denominator.
    QString infix;
    TexList numerator;
    double thickness = -1;
    while (!atStop()) {
        const Token t = peek();
        if (t.type == Token::Type::command
            && (t.name == QLatin1String("over") || t.name == QLatin1String("atop")
                || t.name == QLatin1String("above") || t.name == QLatin1String("choose")
                || t.name == QLatin1String("brace") || t.name == QLatin1String("brack"))) {
            // A second infix command in the same list has no clear grouping, as in a \over b \over
            // c; braces around one of the fractions give it a list of its own.
            if (!infix.isEmpty())
                fail(QStringLiteral("ambiguous fraction"));
            next();
            infix = t.name;
            // The length comes in mu and is stored in em: \above 1pt reads 1.8 mu, which gives a
            // bar of 0.1 em.
            if (infix == QLatin1String("above"))
                thickness = parseDimensionMu() / 18.0;
            // What has been read so far becomes the numerator, and the emptied list goes on to
            // collect the denominator.
            numerator = std::move(list);
            list.clear();
            continue;
        }
        parseAtom(list);
    }
    // The flag must not outlive its list, or a \not at the end of a group would strike the first
    // symbol after the group.
    if (pendingNot_)
        fail(QStringLiteral("\\not without a symbol"));
    if (infix.isEmpty())
        return list;
    TexNode f;
    f.kind = TexNode::Kind::fraction;
    f.atom = TexAtom::inner;
    f.lists.push_back(std::move(numerator));
    f.lists.push_back(std::move(list));
    f.flag = infix == QLatin1String("over") || infix == QLatin1String("above");
    // A negative amount asks for the font's own bar thickness, so a negative \above length is
    // raised to 0 to keep the two apart.
    f.amount = infix == QLatin1String("above") ? std::max(0.0, thickness) : -1;
    if (infix == QLatin1String("choose")) {
        f.open = QStringLiteral("(");
        f.close = QStringLiteral(")");
    } else if (infix == QLatin1String("brace")) {
        f.open = QStringLiteral("{");
        f.close = QStringLiteral("}");
    } else if (infix == QLatin1String("brack")) {
        f.open = QStringLiteral("[");
        f.close = QStringLiteral("]");
    }
    // The fraction replaces the whole list, so everything beside the infix command ends up in its
    // numerator or denominator.
    return TexList { std::move(f) };
}

// Reads one argument, either a braced list or a single atom: \frac12 takes 1 and then 2, and
// x^\alpha takes the whole command. An atom that is a command brings its own arguments along, so
// \sqrt\frac12 works without braces.
TexList TexParser::parseArgument()
{
    DepthGuard guard(this);
    const Token t = peek();
    if (t.type == Token::Type::beginGroup) {
        next();
        TexList list = parseList();
        if (next().type != Token::Type::endGroup)
            fail(QStringLiteral("missing }"));
        return list;
    }
    // These tokens cannot begin an argument. Refusing them here gives a clear message and stops
    // x^_2 from putting a script on an empty list.
    if (t.type == Token::Type::end || t.type == Token::Type::endGroup || t.type == Token::Type::alignTab
        || t.type == Token::Type::superscript || t.type == Token::Type::subscript)
        fail(QStringLiteral("missing argument"));
    TexList list;
    parseAtom(list);
    return list;
}

// Returns the argument as source text, unparsed, for environment names, column letters and
// lengths. Without a brace it is the next token; a command gets its backslash back.
QString TexParser::parseRawArgument()
{
    skipSpaces();
    if (pos_ >= src_.size())
        fail(QStringLiteral("missing argument"));
    if (src_.at(pos_) != u'{') {
        const Token t = next();
        return t.type == Token::Type::command ? QLatin1Char('\\') + t.name : fromCode(t.ch);
    }
    int depth = 0;
    const qsizetype start = pos_ + 1;
    for (qsizetype i = pos_; i < src_.size(); ++i) {
        const QChar c = src_.at(i);
        // Skips the character after a backslash, so that \{ and \} do not count as braces.
        if (c == u'\\') {
            ++i;
            continue;
        }
        // The opening brace brings depth to 1 and the matching one returns it to 0, so {a{b}c}
        // gives a{b}c and leaves pos_ just behind it.
        if (c == u'{')
            ++depth;
        else if (c == u'}' && --depth == 0) {
            pos_ = i + 1;
            return src_.mid(start, i - start);
        }
    }
    fail(QStringLiteral("missing }"));
}

QString TexParser::parseOptionalRaw()
{
    const qsizetype saved = pos_;
    skipSpaces();
    if (pos_ >= src_.size() || src_.at(pos_) != u'[') {
        // Nothing is consumed when there is no bracket, not even the spaces. The empty string
        // returned then is the same answer as for [].
        pos_ = saved;
        return QString();
    }
    int depth = 0;
    for (qsizetype i = pos_ + 1; i < src_.size(); ++i) {
        const QChar c = src_.at(i);
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'{')
            ++depth;
        else if (c == u'}')
            --depth;
        else if (c == u']' && depth == 0) {
            const QString inside = src_.mid(pos_ + 1, i - pos_ - 1);
            pos_ = i + 1;
            return inside;
        }
    }
    fail(QStringLiteral("missing ]"));
}

// Parses text already cut out of the source, such as the index of a root, with a parser of its
// own. It starts at the current depth, so nesting through optional arguments cannot get round the
// limit. Text left over, such as a lone }, is an error.
TexList TexParser::parseNested(const QString& source)
{
    TexParser inner(source, depth_);
    TexList list = inner.parseList();
    if (inner.peek().type != Token::Type::end)
        fail(QStringLiteral("unbalanced optional argument"));
    return list;
}

// Puts a script on the last node of the list, first wrapping that node as the nucleus of a scripts
// node unless it already is one. So x_1^2 and x^2_1 build the same node, while x^2^3 is refused.
void TexParser::attachScript(TexList& list, bool superscript, TexList script)
{
    // A script with nothing to sit on, at the start of a list or after a space or style change,
    // gets an empty group as its nucleus.
    if (list.empty() || list.back().kind == TexNode::Kind::styleChange
        || list.back().kind == TexNode::Kind::space) {
        TexNode empty = groupNode({});
        list.push_back(std::move(empty));
    }
    TexNode& last = list.back();
    if (last.kind != TexNode::Kind::scripts) {
        TexNode s;
        s.kind = TexNode::Kind::scripts;
        s.atom = last.atom;
        s.lists.resize(3);
        s.lists[0].push_back(std::move(last));
        last = std::move(s);
    }
    if (superscript) {
        if (last.hasSup)
            fail(QStringLiteral("double superscript"));
        last.hasSup = true;
        last.lists[1] = std::move(script);
    } else {
        if (last.hasSub)
            fail(QStringLiteral("double subscript"));
        last.hasSub = true;
        last.lists[2] = std::move(script);
    }
}

void TexParser::parseAtom(TexList& list)
{
    const Token t = next();
    switch (t.type) {
    case Token::Type::beginGroup: {
        TexList inner = parseLines();
        if (next().type != Token::Type::endGroup)
            fail(QStringLiteral("missing }"));
        list.push_back(groupNode(std::move(inner)));
        return;
    }
    case Token::Type::superscript:
    case Token::Type::subscript:
        // The script is parsed before attachScript looks at the list, so scripts inside it, as in
        // x^{y^2}, are already complete.
        attachScript(list, t.type == Token::Type::superscript, parseArgument());
        return;
    case Token::Type::command:
        parseCommand(t.name, list);
        return;
    case Token::Type::character:
        parseCharacter(t.ch, list);
        return;
    // Tokens that end a list arrive here only if a caller did not check first; parseList and
    // parseArgument both turn them away beforehand.
    default:
        fail(QStringLiteral("unexpected token"));
    }
}

// Chooses a node by the kind of character. A prime, ~ and a pending \not are dealt with first,
// since they do more than add the character itself.
void TexParser::parseCharacter(char32_t c, TexList& list)
{
    if (c == '\'') {
        // Primes gather into one superscript of the previous atom.
        QString primes = QStringLiteral("′");
        // Counts neighbouring primes in the source, so x'' gets one superscript of two marks;
        // attached one by one, the second would fail as a double superscript.
        while (pos_ < src_.size() && src_.at(pos_) == u'\'') {
            primes += QStringLiteral("′");
            ++pos_;
        }
        TexList sup { symbolNode(primes, TexAtom::ord, TexVariant::roman) };
        // As in TeX, a superscript right after the primes joins them: x'^2 is x^{\prime 2}.
        if (peek().type == Token::Type::superscript) {
            next();
            TexList more = parseArgument();
            sup.push_back(groupNode(std::move(more)));
        }
        attachScript(list, true, std::move(sup));
        return;
    }
    if (c == '~') {
        list.push_back(spaceNode(6));
        return;
    }
    QString text = fromCode(c);
    // The result is a relation even where the struck character was an ordinary one. Clearing the
    // flag keeps the stroke to this one symbol.
    if (pendingNot_) {
        pendingNot_ = false;
        const auto it = negations().find(text);
        text = it != negations().end() ? *it : text + QChar(0x0338);
        list.push_back(symbolNode(text, TexAtom::rel, TexVariant::roman));
        return;
    }
    // Letters keep the normal variant, the only one that applyVariant changes, so \mathbf and its
    // kin can restyle them later.
    if (isAsciiLetter(c)) {
        list.push_back(symbolNode(text, TexAtom::ord, TexVariant::normal));
        return;
    }
    if (c >= '0' && c <= '9') {
        list.push_back(symbolNode(text, TexAtom::ord, TexVariant::roman));
        return;
    }
    if (c == '-')
        text = QStringLiteral("−");
    else if (c == '*')
        text = QStringLiteral("∗");
    // The class is looked up by the character as typed, not by the minus or asterisk that replaced
    // it above.
    const TexAtom atom = tex_symbols::atomOfChar(c);
    // Chinese and other scripts inside a formula are set as text in the body font.
    const bool script = c >= 0x2E80 && !(c >= 0x1D400 && c <= 0x1D7FF);
    // The range leaves out the mathematical alphanumerics, U+1D400 to U+1D7FF, which belong to the
    // math font. Characters that atomOfChar gives a class other than ord stay symbols.
    if (script && atom == TexAtom::ord) {
        TexNode n;
        n.kind = TexNode::Kind::text;
        n.text = text;
        // Neighbouring characters of the same kind form one run.
        if (!list.empty() && list.back().kind == TexNode::Kind::text && list.back().flag) {
            list.back().text += text;
            return;
        }
        // The flag marks runs made here, so that such a character is not appended to a preceding
        // \text node, which may have another weight or slant.
        n.flag = true;
        list.push_back(std::move(n));
        return;
    }
    // α to ω are left normal like Latin letters; other characters, capital Greek among them, are
    // set roman.
    const bool greekLower = c >= 0x3B1 && c <= 0x3C9;
    list.push_back(symbolNode(text, atom, greekLower ? TexVariant::normal : TexVariant::roman));
}

// Copies the braced text character by character, because going through next would lose its spaces.
// Inner braces only group and are dropped: \text{a {b} c} gives "a b c". Math inside the text is
// not parsed.
TexNode TexParser::parseText(int weight, bool italic)
{
    skipSpaces();
    if (pos_ >= src_.size() || src_.at(pos_) != u'{')
        fail(QStringLiteral("missing text argument"));
    ++pos_;
    QString text;
    int depth = 1;
    while (pos_ < src_.size()) {
        const QChar c = src_.at(pos_);
        if (c == u'\\') {
            ++pos_;
            if (pos_ >= src_.size())
                break;
            const QChar e = src_.at(pos_);
            // Only the few commands that stand for a character are known here; any other name
            // fails rather than being printed as text.
            if (isAsciiLetter(e.unicode())) {
                const qsizetype start = pos_;
                while (pos_ < src_.size() && isAsciiLetter(src_.at(pos_).unicode()))
                    ++pos_;
                const QString name = src_.mid(start, pos_ - start);
                if (name == QLatin1String("quad"))
                    text += QStringLiteral("\u2003");
                else if (name == QLatin1String("qquad"))
                    text += QStringLiteral("\u2003\u2003");
                else if (name == QLatin1String("textbackslash"))
                    text += QLatin1Char('\\');
                else
                    fail(QStringLiteral("unknown text command \\") + name);
                continue;
            }
            text += e == u'\\' ? QChar(u' ') : e;
            ++pos_;
            continue;
        }
        if (c == u'{') {
            ++depth;
            ++pos_;
            continue;
        }
        if (c == u'}') {
            ++pos_;
            if (--depth == 0) {
                TexNode n;
                n.kind = TexNode::Kind::text;
                n.text = text;
                n.textWeight = weight;
                n.textItalic = italic;
                return n;
            }
            continue;
        }
        // The tilde is TeX's unbreakable space, written here as U+00A0.
        text += c == u'~' ? QChar(u'\u00A0') : c;
        ++pos_;
    }
    fail(QStringLiteral("missing } after text"));
}

// Reads the delimiter after \left, \right, \middle or a \big command. A command keeps its
// backslash for the lookup, so \{ is found as that name, while a bare { is a group token and is
// refused.
QString TexParser::parseDelimiter()
{
    const Token t = next();
    QString token;
    if (t.type == Token::Type::command)
        token = QLatin1Char('\\') + t.name;
    else if (t.type == Token::Type::character)
        token = fromCode(t.ch);
    else
        fail(QStringLiteral("missing delimiter"));
    const auto d = tex_symbols::delimiter(token);
    if (!d)
        fail(QStringLiteral("unknown delimiter ") + token);
    return *d;
}

// Reads a sign, a number and a two-letter unit starting at `at`. On success `at` moves past them
// and mu is set; on failure neither changes. For example 1.5em gives 27 mu and 2pt gives 3.6 mu.
bool TexParser::readDimension(const QString& text, qsizetype& at, double& mu) const
{
    // Units in mu (1/18 em), an em taken as TeX's 10pt.
    static const QHash<QString, double> units = {
        { QStringLiteral("em"), 18.0 },
        { QStringLiteral("ex"), 18.0 * 0.431 },
        { QStringLiteral("mu"), 1.0 },
        { QStringLiteral("pt"), 1.8 },
        { QStringLiteral("pc"), 1.8 * 12 },
        { QStringLiteral("in"), 1.8 * 72.27 },
        { QStringLiteral("bp"), 1.8 * 72.27 / 72 },
        { QStringLiteral("px"), 1.8 * 72.27 / 72 },
        { QStringLiteral("cm"), 1.8 * 72.27 / 2.54 },
        { QStringLiteral("mm"), 1.8 * 72.27 / 25.4 },
        { QStringLiteral("dd"), 1.8 * 1238.0 / 1157 },
        { QStringLiteral("cc"), 1.8 * 12 * 1238.0 / 1157 },
        { QStringLiteral("sp"), 1.8 / 65536 },
    };
    qsizetype p = at;
    auto skip = [&] {
        while (p < text.size() && text.at(p).isSpace())
            ++p;
    };
    skip();
    double sign = 1;
    // Signs may repeat, as TeX allows, and each minus flips the result: --3pt is positive.
    while (p < text.size() && (text.at(p) == u'-' || text.at(p) == u'+')) {
        if (text.at(p) == u'-')
            sign = -sign;
        ++p;
        skip();
    }
    const qsizetype numberStart = p;
    while (p < text.size() && (text.at(p).isDigit() || text.at(p) == u'.' || text.at(p) == u','))
        ++p;
    QString number = text.mid(numberStart, p - numberStart);
    number.replace(u',', u'.');
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok)
        return false;
    skip();
    // Accepts TeX's "true" before a unit, as in 1truecm, and ignores it: no magnification is
    // applied here.
    if (text.mid(p, 4).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        p += 4;
        skip();
    }
    const auto unit = units.constFind(text.mid(p, 2).toLower());
    if (unit == units.constEnd())
        return false;
    p += 2;
    // One space after a dimension belongs to it.
    if (p < text.size() && text.at(p).isSpace())
        ++p;
    at = p;
    // Wider than any screen is a mistake, not a layout.
    mu = std::clamp(sign * value * *unit, -1800.0, 1800.0);
    return true;
}

// For a length in braces, where the whole text has to be the length; 3em is accepted, 3em x is
// not.
double TexParser::dimensionFrom(const QString& spec)
{
    qsizetype at = 0;
    double mu = 0;
    if (!readDimension(spec, at, mu) || !spec.mid(at).trimmed().isEmpty())
        fail(QStringLiteral("bad length ") + spec);
    return mu;
}

// Takes both the braced form of \hspace{1em} and the bare form of \kern 3mu. In the bare form
// readDimension moves pos_ itself, so parsing goes on right behind the unit.
double TexParser::parseDimensionMu()
{
    skipSpaces();
    if (pos_ < src_.size() && src_.at(pos_) == u'{')
        return dimensionFrom(parseRawArgument());
    double mu = 0;
    if (!readDimension(src_, pos_, mu))
        fail(QStringLiteral("bad length"));
    return mu;
}

// Tries the groups of commands in turn, and the first that knows the name handles it, so a name
// listed in two groups belongs to the earlier one. A branch reads its own arguments and usually
// adds one node to the list.
void TexParser::parseCommand(const QString& name, TexList& list)
{
    if (pendingNot_) {
        // Only a symbol command can be struck through; \not before anything else, such as \frac or
        // a space, is an error.
        if (auto s = tex_symbols::command(name)) {
            pendingNot_ = false;
            const auto it = negations().find(s->text);
            const QString text = it != negations().end() ? *it : s->text + QChar(0x0338);
            list.push_back(symbolNode(text, TexAtom::rel, TexVariant::roman));
            return;
        }
        fail(QStringLiteral("\\not before \\") + name);
    }
    if (const auto it = spacingCommands().find(name); it != spacingCommands().end()) {
        list.push_back(spaceNode(*it));
        return;
    }
    if (name == QLatin1String("hspace") || name == QLatin1String("kern") || name == QLatin1String("hskip")
        || name == QLatin1String("mkern") || name == QLatin1String("mskip")
        || name == QLatin1String("mspace")) {
        // The star of \hspace* is dropped, as both forms give the same space here.
        if (name == QLatin1String("hspace") && pos_ < src_.size() && src_.at(pos_) == u'*')
            ++pos_;
        list.push_back(spaceNode(parseDimensionMu()));
        return;
    }
    // Matches \dots and its forms with one more letter, such as \dotsc, before the symbol table is
    // asked.
    if (name.startsWith(QLatin1String("dots")) && name.size() <= 5) {
        list.push_back(symbolNode(dotsFor(name), TexAtom::inner, TexVariant::roman));
        return;
    }
    if (const auto s = tex_symbols::command(name)) {
        TexVariant v = s->upright ? TexVariant::roman : TexVariant::normal;
        list.push_back(symbolNode(s->text, s->atom, v));
        return;
    }
    if (const auto op = tex_symbols::bigOperator(name)) {
        TexNode n;
        n.kind = TexNode::Kind::bigOp;
        n.atom = TexAtom::op;
        n.text = op->text;
        n.flag = op->named;
        // -1 leaves the placing of limits to the style, while 0 sets the scripts beside the
        // operator, as for operators whose table entry has no limits.
        n.limits = op->limits ? -1 : 0;
        n.amount = op->limits ? 1 : 0; // limits in display style by default
        list.push_back(std::move(n));
        return;
    }
    if (name == QLatin1String("limits") || name == QLatin1String("nolimits")) {
        // The operator must be the last node, so \sum\limits_i works while \sum_i\limits fails:
        // after the script the last node is a scripts node.
        if (list.empty() || list.back().kind != TexNode::Kind::bigOp)
            fail(QStringLiteral("\\limits without an operator"));
        list.back().limits = name == QLatin1String("limits") ? 1 : 0;
        return;
    }
    if (name == QLatin1String("operatorname") || name == QLatin1String("operatornamewithlimits")) {
        bool star = false;
        if (pos_ < src_.size() && src_.at(pos_) == u'*') {
            star = true;
            ++pos_;
        }
        QString text = parseRawArgument();
        text.remove(QLatin1Char('\\'));
        TexNode n;
        n.kind = TexNode::Kind::bigOp;
        n.atom = TexAtom::op;
        n.text = text.trimmed();
        n.flag = true;
        // "operatorname" has 12 letters, so the length test picks out \operatornamewithlimits,
        // which acts like the starred form.
        n.limits = (star || name.size() > 12) ? -1 : 0;
        n.amount = n.limits == -1 ? 1 : 0;
        list.push_back(std::move(n));
        return;
    }
    if (name == QLatin1String("frac") || name == QLatin1String("dfrac") || name == QLatin1String("tfrac")
        || name == QLatin1String("cfrac") || name == QLatin1String("binom") || name == QLatin1String("dbinom")
        || name == QLatin1String("tbinom")) {
        TexNode f;
        f.kind = TexNode::Kind::fraction;
        f.atom = TexAtom::inner;
        // Two separate statements fix the order of reading: first the numerator, then the
        // denominator.
        f.lists.push_back(parseArgument());
        f.lists.push_back(parseArgument());
        f.flag = !name.endsWith(QLatin1String("binom"));
        f.amount = -1;
        // Binomials are fractions without a bar, set in parentheses.
        if (!f.flag) {
            f.open = QStringLiteral("(");
            f.close = QStringLiteral(")");
        }
        // The forms with a fixed style are wrapped in a group that starts with a style change, so
        // the style ends with the group and does not reach what follows: \dfrac12 becomes a group
        // of style 0 and the fraction.
        if (name.startsWith(u'd') || name == QLatin1String("cfrac"))
            list.push_back(groupNode({ styleNode(0), std::move(f) }, TexAtom::inner));
        else if (name.startsWith(u't'))
            list.push_back(groupNode({ styleNode(1), std::move(f) }, TexAtom::inner));
        else
            list.push_back(std::move(f));
        return;
    }
    if (name == QLatin1String("sqrt")) {
        TexNode r;
        r.kind = TexNode::Kind::radical;
        // The index is taken as text first because ] does not end a list; parseList would read on
        // past it. It precedes the body in the source but is stored after it.
        const QString index = parseOptionalRaw();
        r.lists.push_back(parseArgument());
        r.lists.push_back(index.isEmpty() ? TexList() : parseNested(index));
        list.push_back(std::move(r));
        return;
    }
    if (name == QLatin1String("left")) {
        TexNode n;
        n.kind = TexNode::Kind::leftRight;
        n.atom = TexAtom::inner;
        n.open = parseDelimiter();
        // Stops at \middle or \right. Each piece after a \middle is joined to the same body list,
        // so \left( a \middle| b \right) has one body of a, the bar and b.
        n.lists.push_back(parseList());
        // \middle delimiters grow with the \left and \right around them.
        for (;;) {
            const Token m = peek();
            if (m.type != Token::Type::command || m.name != QLatin1String("middle"))
                break;
            next();
            TexNode d;
            d.kind = TexNode::Kind::sizedDelim;
            d.text = parseDelimiter();
            // A negative amount marks a \middle delimiter, whose height is not fixed but follows
            // the enclosing pair.
            d.amount = -1;
            n.lists[0].push_back(std::move(d));
            TexList more = parseList();
            for (TexNode& x : more)
                n.lists[0].push_back(std::move(x));
        }
        const Token t = next();
        if (t.type != Token::Type::command || t.name != QLatin1String("right"))
            fail(QStringLiteral("\\left without \\right"));
        n.close = parseDelimiter();
        list.push_back(std::move(n));
        return;
    }
    static const QHash<QString, double> sized = {
        { QStringLiteral("big"), 1.2 },
        { QStringLiteral("Big"), 1.8 },
        { QStringLiteral("bigg"), 2.4 },
        { QStringLiteral("Bigg"), 3.0 },
    };
    // The order of the table does not matter, since a name fits only one key with a valid suffix:
    // \biggl leaves "gl" after big, which is skipped, and "l" after bigg, which makes an opening
    // delimiter.
    for (auto it = sized.begin(); it != sized.end(); ++it) {
        if (!name.startsWith(it.key()))
            continue;
        const QString suffix = name.mid(it.key().size());
        TexAtom atom;
        if (suffix.isEmpty())
            atom = TexAtom::ord;
        else if (suffix == QLatin1String("l"))
            atom = TexAtom::open;
        else if (suffix == QLatin1String("r"))
            atom = TexAtom::close;
        else if (suffix == QLatin1String("m"))
            atom = TexAtom::rel;
        else
            continue;
        TexNode n;
        n.kind = TexNode::Kind::sizedDelim;
        n.atom = atom;
        n.text = parseDelimiter();
        n.amount = it.value();
        list.push_back(std::move(n));
        return;
    }
    static const QHash<QString, TexVariant> variants = {
        { QStringLiteral("mathrm"), TexVariant::roman },
        { QStringLiteral("mathbf"), TexVariant::bold },
        { QStringLiteral("mathit"), TexVariant::normal },
        { QStringLiteral("mathbb"), TexVariant::blackboard },
        { QStringLiteral("mathcal"), TexVariant::calligraphic },
        { QStringLiteral("mathscr"), TexVariant::calligraphic },
        { QStringLiteral("mathfrak"), TexVariant::fraktur },
        { QStringLiteral("mathsf"), TexVariant::sans },
        { QStringLiteral("mathtt"), TexVariant::mono },
        { QStringLiteral("boldsymbol"), TexVariant::boldItalic },
        { QStringLiteral("bm"), TexVariant::boldItalic },
        { QStringLiteral("mathnormal"), TexVariant::normal },
    };
    if (const auto it = variants.find(name); it != variants.end()) {
        TexList arg = parseArgument();
        applyVariant(arg, *it);
        list.push_back(groupNode(std::move(arg)));
        return;
    }
    if (name == QLatin1String("text") || name == QLatin1String("textrm") || name == QLatin1String("mbox")
        || name == QLatin1String("textnormal") || name == QLatin1String("textup")) {
        list.push_back(parseText(400, false));
        return;
    }
    if (name == QLatin1String("textbf")) {
        list.push_back(parseText(700, false));
        return;
    }
    if (name == QLatin1String("textit") || name == QLatin1String("emph")) {
        list.push_back(parseText(400, true));
        return;
    }
    static const QHash<QString, QString> accents = {
        { QStringLiteral("hat"), QStringLiteral("hat") },
        { QStringLiteral("widehat"), QStringLiteral("widehat") },
        { QStringLiteral("bar"), QStringLiteral("bar") },
        { QStringLiteral("overline"), QStringLiteral("overline") },
        { QStringLiteral("underline"), QStringLiteral("underline") },
        { QStringLiteral("underbar"), QStringLiteral("underbar") },
        { QStringLiteral("vec"), QStringLiteral("vec") },
        { QStringLiteral("overrightarrow"), QStringLiteral("overrightarrow") },
        { QStringLiteral("overleftarrow"), QStringLiteral("overleftarrow") },
        { QStringLiteral("dot"), QStringLiteral("dot") },
        { QStringLiteral("ddot"), QStringLiteral("ddot") },
        { QStringLiteral("tilde"), QStringLiteral("tilde") },
        { QStringLiteral("widetilde"), QStringLiteral("widetilde") },
        { QStringLiteral("acute"), QStringLiteral("acute") },
        { QStringLiteral("grave"), QStringLiteral("grave") },
        { QStringLiteral("breve"), QStringLiteral("breve") },
        { QStringLiteral("check"), QStringLiteral("check") },
        { QStringLiteral("mathring"), QStringLiteral("ring") },
    };
    if (const auto it = accents.find(name); it != accents.end()) {
        TexNode n;
        n.kind = TexNode::Kind::accent;
        n.text = *it;
        n.lists.push_back(parseArgument());
        list.push_back(std::move(n));
        return;
    }
    if (name == QLatin1String("overset") || name == QLatin1String("underset")
        || name == QLatin1String("stackrel")) {
        // The script comes before its base in the source, so \overset{a}{b} puts b in lists[0] and
        // a in lists[1].
        TexList script = parseArgument();
        TexList base = parseArgument();
        TexNode n;
        n.kind = TexNode::Kind::overUnder;
        n.atom = name == QLatin1String("stackrel") ? TexAtom::rel : TexAtom::ord;
        // A base of one node passes on its class, so \overset{?}{=} is still spaced as a relation;
        // a longer base counts as ordinary.
        if (n.atom == TexAtom::ord && base.size() == 1)
            n.atom = base.front().atom;
        n.lists.resize(3);
        n.lists[0] = std::move(base);
        if (name == QLatin1String("underset"))
            n.lists[2] = std::move(script);
        else
            n.lists[1] = std::move(script);
        list.push_back(std::move(n));
        return;
    }
    if (name == QLatin1String("boxed")) {
        TexNode n;
        n.kind = TexNode::Kind::boxed;
        n.lists.push_back(parseArgument());
        list.push_back(std::move(n));
        return;
    }
    if (name == QLatin1String("displaystyle") || name == QLatin1String("textstyle")
        || name == QLatin1String("scriptstyle") || name == QLatin1String("scriptscriptstyle")) {
        const int style = name == QLatin1String("displaystyle") ? 0
            : name == QLatin1String("textstyle")                ? 1
            : name == QLatin1String("scriptstyle")              ? 2
                                                                : 3;
        list.push_back(styleNode(style));
        return;
    }
    if (name == QLatin1String("pmod")) {
        TexList arg = parseArgument();
        TexList inner { spaceNode(8), symbolNode(QStringLiteral("("), TexAtom::open, TexVariant::roman),
            symbolNode(QStringLiteral("mod"), TexAtom::ord, TexVariant::roman), spaceNode(6),
            groupNode(std::move(arg)), symbolNode(QStringLiteral(")"), TexAtom::close, TexVariant::roman) };
        list.push_back(groupNode(std::move(inner)));
        return;
    }
    if (name == QLatin1String("not")) {
        // Adds no node yet; the next character or symbol command reads the flag and clears it.
        pendingNot_ = true;
        return;
    }
    // Accepted and ignored, so that formulas using these commands still parse.
    if (name == QLatin1String("hline") || name == QLatin1String("nonumber") || name == QLatin1String("notag")
        || name == QLatin1String("displaylimits") || name == QLatin1String("left.")
        || name == QLatin1String("relax")) {
        return;
    }
    if (name == QLatin1String("begin")) {
        list.push_back(parseEnvironment(parseRawArgument().trimmed()));
        return;
    }
    // Asked last, so it sees only names that no branch above has taken; when it returns false the
    // command is unknown and the formula fails.
    if (parseLayoutCommand(name, list))
        return;
    fail(QStringLiteral("unknown command \\") + name);
}

// Sets the delimiters, alignment and row style from the name, reads cells up to the matching \end,
// and stores them row by row, so that cell c of row r is lists[r * columns + c].
TexNode TexParser::parseEnvironment(const QString& env)
{
    TexNode n;
    n.kind = TexNode::Kind::array;
    n.atom = TexAtom::inner;
    QString align;
    char defaultAlign = 'c';
    bool alternate = false;
    if (env == QLatin1String("matrix")) {
    } else if (env == QLatin1String("smallmatrix")) {
        n.rowGapKind = 3;
    } else if (env == QLatin1String("rcases") || env == QLatin1String("drcases")) {
        n.close = QStringLiteral("}");
        defaultAlign = 'l';
        n.rowGapKind = env == QLatin1String("drcases") ? 1 : 0;
    } else if (env == QLatin1String("pmatrix")) {
        n.open = QStringLiteral("(");
        n.close = QStringLiteral(")");
    } else if (env == QLatin1String("bmatrix")) {
        n.open = QStringLiteral("[");
        n.close = QStringLiteral("]");
    } else if (env == QLatin1String("Bmatrix")) {
        n.open = QStringLiteral("{");
        n.close = QStringLiteral("}");
    } else if (env == QLatin1String("vmatrix")) {
        n.open = n.close = QStringLiteral("|");
    } else if (env == QLatin1String("Vmatrix")) {
        n.open = n.close = QStringLiteral("‖");
    } else if (env == QLatin1String("cases") || env == QLatin1String("dcases")) {
        n.open = QStringLiteral("{");
        defaultAlign = 'l';
        n.rowGapKind = env == QLatin1String("dcases") ? 1 : 0;
    } else if (env == QLatin1String("aligned") || env == QLatin1String("align")
        || env == QLatin1String("align*") || env == QLatin1String("split") || env == QLatin1String("alignat")
        || env == QLatin1String("alignedat") || env == QLatin1String("alignat*")
        || env == QLatin1String("aligned*") || env == QLatin1String("eqnarray")
        || env == QLatin1String("eqnarray*")) {
        alternate = true;
        n.rowGapKind = 1;
        // These take the number of column pairs as an argument. It is read so that it does not
        // land in the first cell, and then dropped, as the columns are counted from the cells.
        if (env.startsWith(QLatin1String("alignat")) || env == QLatin1String("alignedat"))
            parseRawArgument();
    } else if (env == QLatin1String("gathered") || env == QLatin1String("gather")
        || env == QLatin1String("gather*") || env == QLatin1String("equation")
        || env == QLatin1String("equation*")) {
        n.rowGapKind = 1;
    } else if (env == QLatin1String("array") || env == QLatin1String("tabular")) {
        // Only the letters l, c and r are kept, so {c|c} gives "cc" and the vertical rule is not
        // drawn.
        const QString spec = parseRawArgument();
        for (QChar c : spec)
            if (c == u'l' || c == u'c' || c == u'r')
                align += c;
    } else {
        fail(QStringLiteral("unknown environment ") + env);
    }

    std::vector<std::vector<TexList>> rows(1);
    for (;;) {
        // parseList stops at &, a line break or \end, so \over inside a cell splits only that
        // cell.
        TexList cell = parseList();
        if (alternate && rows.back().size() % 2 == 1) {
            // A right-hand cell starts after an invisible atom so "&=" keeps its relation spacing.
            cell.insert(cell.begin(), groupNode({}));
        }
        rows.back().push_back(std::move(cell));
        const Token t = next();
        if (t.type == Token::Type::alignTab)
            continue;
        if (t.type == Token::Type::command
            && (t.name == QLatin1String("\\") || t.name == QLatin1String("cr")
                || t.name == QLatin1String("newline"))) {
            parseOptionalRaw();
            rows.emplace_back();
            continue;
        }
        if (t.type == Token::Type::command && t.name == QLatin1String("end")) {
            // The name must match the one that was opened, so environments cannot overlap.
            if (parseRawArgument().trimmed() != env)
                fail(QStringLiteral("mismatched \\end"));
            break;
        }
        fail(QStringLiteral("unterminated environment ") + env);
    }
    // A trailing \\ leaves an empty last row that is not shown.
    if (rows.size() > 1 && rows.back().size() == 1 && rows.back().front().empty())
        rows.pop_back();
    size_t columns = 0;
    for (const auto& row : rows)
        columns = std::max(columns, row.size());
    n.columns = int(columns);
    // Fills in letters for columns the specification did not cover: aligned ones alternate as r,
    // l, r, l, and others take the default. A third column under {lr} is centred.
    for (size_t c = 0; c < columns; ++c) {
        if (qsizetype(c) < align.size())
            continue;
        align += alternate ? (c % 2 == 0 ? QLatin1Char('r') : QLatin1Char('l')) : QLatin1Char(defaultAlign);
    }
    n.align = align;
    // Aligned columns come in pairs (right, left) that touch; other columns are 1 em apart.
    n.flag = alternate;
    n.amount = 1.0;
    for (auto& row : rows) {
        // Short rows are filled up with empty cells, because the flat list can be split back into
        // rows only when all have the same length.
        row.resize(columns);
        for (auto& cell : row)
            n.lists.push_back(std::move(cell));
    }
    return n;
}
