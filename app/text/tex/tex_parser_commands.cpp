/*
 * Extends TexParser with the commands that shape layout, from generalised fractions and labelled
 * arrows to colours and sizes. parseLayoutCommand compares the name, reads the arguments from the
 * shared source position in the order they are written, and appends a finished node to the
 * caller's list; \tag instead fills tag_, which belongs to the whole formula. dotsFor only peeks
 * at the next token to choose the height of the dots. Bad input ends in fail, which does not
 * return.
 */
#include "text/tex/tex_node_builders.h"
#include "text/tex/tex_parse_error.h"
#include "text/tex/tex_parser.h"
#include "text/tex/tex_symbols.h"

#include <QColor>
#include <QHash>

using tex_node_builders::groupNode;
using tex_node_builders::spaceNode;
using tex_node_builders::symbolNode;

namespace {

// Tests prefixes, so \in does not match and goes on to the symbol table as a relation. The
// integrals have no entry in that table, which is why dotsFor asks here first.
bool isIntegralName(const QString& name)
{
    return name.startsWith(QLatin1String("int")) || name.startsWith(QLatin1String("iint"))
        || name.startsWith(QLatin1String("iiint")) || name.startsWith(QLatin1String("oint"));
}

// Tries the trimmed name as it stands and then, for three or six characters, with a hash in front:
// FF8800 is no colour name, so #FF8800 is tried. An unknown name comes back as an invalid QColor,
// which the caller must test.
QColor colorNamed(const QString& name)
{
    const QString n = name.trimmed();
    QColor c = QColor(n);
    // TeX's xcolor writes hexadecimal colours without the hash.
    if (!c.isValid() && (n.size() == 6 || n.size() == 3))
        c = QColor(QLatin1Char('#') + n);
    return c;
}

} // namespace

// Returns the text of the dots. A name with a fixed form is settled before the peek; \dots alone
// depends on its neighbour: before + or \leq it gives ⋯, before a comma or the end of the input it
// gives ….
QString TexParser::dotsFor(const QString& name)
{
    const QString centred = QStringLiteral("⋯");
    const QString low = QStringLiteral("…");
    if (name == QLatin1String("dotsb") || name == QLatin1String("dotsm") || name == QLatin1String("dotsi"))
        return centred;
    if (name != QLatin1String("dots"))
        return low;
    // amsmath's rule: look at what follows.
    const Token t = peek();
    if (t.type == Token::Type::character) {
        const TexAtom a = tex_symbols::atomOfChar(t.ch);
        return a == TexAtom::bin || a == TexAtom::rel ? centred : low;
    }
    if (t.type == Token::Type::command) {
        if (isIntegralName(t.name))
            return centred;
        if (const auto s = tex_symbols::command(t.name))
            return s->atom == TexAtom::bin || s->atom == TexAtom::rel ? centred : low;
    }
    return low;
}

bool TexParser::parseLayoutCommand(const QString& name, TexList& list)
{
    if (name == QLatin1String("genfrac")) {
        TexNode f;
        f.kind = TexNode::Kind::fraction;
        f.atom = TexAtom::inner;
        const QString open = parseRawArgument().trimmed();
        const QString close = parseRawArgument().trimmed();
        // An empty argument means no delimiter on that side, and so does a dot, for which the
        // lookup succeeds with an empty string. Only a failed lookup is an error.
        const auto delimiterOf = [&](const QString& token) -> QString {
            if (token.isEmpty())
                return QString();
            const auto d = tex_symbols::delimiter(token);
            if (!d)
                fail(QStringLiteral("unknown delimiter ") + token);
            return *d;
        };
        f.open = delimiterOf(open);
        f.close = delimiterOf(close);
        const QString thickness = parseRawArgument().trimmed();
        // The dimension is in mu, so dividing by 18 gives em: 9 mu becomes 0.5. Empty gives -1,
        // which tells the typesetter to use the font's own bar thickness, and a negative dimension
        // is raised to 0, which means no bar.
        f.amount = thickness.isEmpty() ? -1 : std::max(0.0, dimensionFrom(thickness) / 18.0);
        f.flag = f.amount != 0;
        const QString style = parseRawArgument().trimmed();
        f.lists.push_back(parseArgument());
        f.lists.push_back(parseArgument());
        if (style.isEmpty()) {
            list.push_back(std::move(f));
            return true;
        }
        if (style.size() != 1 || style.at(0) < u'0' || style.at(0) > u'3')
            fail(QStringLiteral("bad \\genfrac style"));
        TexNode styleChange;
        styleChange.kind = TexNode::Kind::styleChange;
        styleChange.amount = style.at(0).unicode() - u'0';
        // The group confines the style change: layoutList applies it to the nodes after it and
        // drops it at the end of its list, so what follows \genfrac keeps its style.
        list.push_back(groupNode({ std::move(styleChange), std::move(f) }, TexAtom::inner));
        return true;
    }
    if (name == QLatin1String("xrightarrow") || name == QLatin1String("xleftarrow")) {
        TexNode n;
        n.kind = TexNode::Kind::xarrow;
        n.atom = TexAtom::rel;
        n.text = name == QLatin1String("xrightarrow") ? QStringLiteral("→") : QStringLiteral("←");
        // The bracketed label stands before the braced one in the source, so it must be read
        // first, although it goes second in lists. The second list is pushed even when empty so
        // that its index exists.
        const QString below = parseOptionalRaw();
        n.lists.push_back(parseArgument());
        n.lists.push_back(below.isEmpty() ? TexList() : parseNested(below));
        list.push_back(std::move(n));
        return true;
    }
    if (name == QLatin1String("overbrace") || name == QLatin1String("underbrace")) {
        TexNode n;
        n.kind = TexNode::Kind::brace;
        n.atom = TexAtom::op;
        n.flag = name == QLatin1String("underbrace");
        n.limits = 1;
        n.lists.push_back(parseArgument());
        list.push_back(std::move(n));
        return true;
    }
    if (name == QLatin1String("middle"))
        fail(QStringLiteral("\\middle outside \\left … \\right"));
    if (name == QLatin1String("tag")) {
        const bool star = pos_ < src_.size() && src_.at(pos_) == u'*';
        if (star)
            ++pos_;
        if (tag_)
            fail(QStringLiteral("two \\tag"));
        TexNode label = parseText(400, false);
        if (!star)
            label.text = QLatin1Char('(') + label.text + QLatin1Char(')');
        tag_ = std::move(label);
        return true;
    }
    if (name == QLatin1String("phantom") || name == QLatin1String("hphantom")
        || name == QLatin1String("vphantom")) {
        TexNode n;
        n.kind = TexNode::Kind::phantom;
        n.align = name == QLatin1String("phantom") ? QString() : name.left(1);
        n.lists.push_back(parseArgument());
        list.push_back(std::move(n));
        return true;
    }
    static const QHash<QString, TexAtom> classes = {
        { QStringLiteral("mathord"), TexAtom::ord },
        { QStringLiteral("mathbin"), TexAtom::bin },
        { QStringLiteral("mathrel"), TexAtom::rel },
        { QStringLiteral("mathopen"), TexAtom::open },
        { QStringLiteral("mathclose"), TexAtom::close },
        { QStringLiteral("mathpunct"), TexAtom::punct },
        { QStringLiteral("mathinner"), TexAtom::inner },
    };
    if (const auto it = classes.constFind(name); it != classes.constEnd()) {
        list.push_back(groupNode(parseArgument(), *it));
        return true;
    }
    if (name == QLatin1String("mathop")) {
        TexNode n;
        n.kind = TexNode::Kind::bigOp;
        n.atom = TexAtom::op;
        n.limits = -1;
        n.amount = 1;
        n.lists.push_back(parseArgument());
        list.push_back(std::move(n));
        return true;
    }
    if (name == QLatin1String("color") || name == QLatin1String("textcolor")) {
        const QString colorName = parseRawArgument();
        const QColor color = colorNamed(colorName);
        if (!color.isValid())
            fail(QStringLiteral("unknown colour ") + colorName);
        TexNode n;
        n.kind = TexNode::Kind::color;
        // Stored as #AARRGGBB so that the typesetter can build the same QColor from the text.
        n.text = color.name(QColor::HexArgb);
        // \color colours the rest of its group, \textcolor its argument.
        n.lists.push_back(name == QLatin1String("color") ? parseList() : parseArgument());
        list.push_back(std::move(n));
        return true;
    }
    if (name == QLatin1String("cancel") || name == QLatin1String("bcancel")
        || name == QLatin1String("xcancel")) {
        TexNode n;
        n.kind = TexNode::Kind::cancel;
        n.text = name;
        n.lists.push_back(parseArgument());
        list.push_back(std::move(n));
        return true;
    }
    if (name == QLatin1String("pod")) {
        // 18 mu is one em, so \pod{n} gives a gap of an em and then (n).
        TexList inner { spaceNode(18), symbolNode(QStringLiteral("("), TexAtom::open, TexVariant::roman),
            groupNode(parseArgument()), symbolNode(QStringLiteral(")"), TexAtom::close, TexVariant::roman) };
        list.push_back(groupNode(std::move(inner)));
        return true;
    }
    // Factors relative to the size around the command, not absolute sizes: \large inside \large
    // gives 1.2 × 1.2 = 1.44. large, Large and LARGE differ in case alone, so the lookup must stay
    // case-sensitive.
    static const QHash<QString, double> sizes = {
        { QStringLiteral("tiny"), 0.5 },
        { QStringLiteral("scriptsize"), 0.7 },
        { QStringLiteral("footnotesize"), 0.8 },
        { QStringLiteral("small"), 0.9 },
        { QStringLiteral("normalsize"), 1.0 },
        { QStringLiteral("large"), 1.2 },
        { QStringLiteral("Large"), 1.44 },
        { QStringLiteral("LARGE"), 1.728 },
        { QStringLiteral("huge"), 2.074 },
        { QStringLiteral("Huge"), 2.488 },
    };
    if (const auto it = sizes.constFind(name); it != sizes.constEnd()) {
        // Like \color, a size applies to the rest of its group.
        TexNode n;
        n.kind = TexNode::Kind::sized;
        n.amount = *it;
        n.lists.push_back(parseList());
        list.push_back(std::move(n));
        return true;
    }
    // No branch above matched, so neither the source position nor list has changed and the caller
    // can try other meanings of the name.
    return false;
}
