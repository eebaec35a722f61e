/*
 * Holds the fixed tables that give meaning to command names, typed characters and delimiters.
 * Three lookups go by name, each through a hash built once and then only read: command for single
 * symbols, bigOperator for large operators and function names, and delimiter for fences.
 * atomOfChar classes a typed character with a plain switch. The class matters beyond parsing,
 * since the typesetter picks the space between neighbours from it. An unknown name gives an empty
 * optional, whereas an unlisted character counts as ordinary.
 */
#include "text/tex/tex_symbols.h"

#include <QHash>

namespace tex_symbols {

namespace {

// One row of kSymbols. The row for \leq, with 0x2264 and rel, becomes the key leq and a Symbol
// holding the one character ≤. Several names may share a code, as \leq and \le do, but a name
// should stand in one row only, because it is the hash key.
struct Entry {
    // The name comes without its backslash, so \% is stored as %. Matching is by exact case: delta
    // gives 0x3B4 and Delta gives 0x394.
    const char16_t* name;
    // A Unicode code point, or 0 for a symbol that no single character can show. The one row with
    // 0 is bmod, which symbolTable must catch and turn into the word mod, or the text would hold a
    // null character.
    char32_t code;
    // The class belongs to the name and not to the character: 0x22A5 is ordinary as \bot but a
    // relation as \perp, and 0x7C opens as \lvert, closes as \rvert and is ordinary as \vert.
    TexAtom atom;
    bool upright;
};

using A = TexAtom;

// Lower-case Greek is italic like other letters; everything else here is drawn as it stands.
const Entry kSymbols[] = {
    // Greek
    { u"alpha", 0x3B1, A::ord, false },
    { u"beta", 0x3B2, A::ord, false },
    { u"gamma", 0x3B3, A::ord, false },
    { u"delta", 0x3B4, A::ord, false },
    { u"epsilon", 0x3F5, A::ord, false },
    { u"varepsilon", 0x3B5, A::ord, false },
    { u"zeta", 0x3B6, A::ord, false },
    { u"eta", 0x3B7, A::ord, false },
    { u"theta", 0x3B8, A::ord, false },
    { u"vartheta", 0x3D1, A::ord, false },
    { u"iota", 0x3B9, A::ord, false },
    { u"kappa", 0x3BA, A::ord, false },
    { u"lambda", 0x3BB, A::ord, false },
    { u"mu", 0x3BC, A::ord, false },
    { u"nu", 0x3BD, A::ord, false },
    { u"xi", 0x3BE, A::ord, false },
    { u"omicron", 0x3BF, A::ord, false },
    { u"pi", 0x3C0, A::ord, false },
    { u"varpi", 0x3D6, A::ord, false },
    { u"rho", 0x3C1, A::ord, false },
    { u"varrho", 0x3F1, A::ord, false },
    { u"sigma", 0x3C3, A::ord, false },
    { u"varsigma", 0x3C2, A::ord, false },
    { u"tau", 0x3C4, A::ord, false },
    { u"upsilon", 0x3C5, A::ord, false },
    { u"phi", 0x3D5, A::ord, false },
    { u"varphi", 0x3C6, A::ord, false },
    { u"chi", 0x3C7, A::ord, false },
    { u"psi", 0x3C8, A::ord, false },
    { u"omega", 0x3C9, A::ord, false },
    { u"Gamma", 0x393, A::ord, true },
    { u"Delta", 0x394, A::ord, true },
    { u"Theta", 0x398, A::ord, true },
    { u"Lambda", 0x39B, A::ord, true },
    { u"Xi", 0x39E, A::ord, true },
    { u"Pi", 0x3A0, A::ord, true },
    { u"Sigma", 0x3A3, A::ord, true },
    { u"Upsilon", 0x3A5, A::ord, true },
    { u"Phi", 0x3A6, A::ord, true },
    { u"Psi", 0x3A8, A::ord, true },
    { u"Omega", 0x3A9, A::ord, true },
    // Letter-like and miscellaneous
    { u"infty", 0x221E, A::ord, true },
    { u"partial", 0x2202, A::ord, true },
    { u"nabla", 0x2207, A::ord, true },
    { u"hbar", 0x210F, A::ord, true },
    { u"ell", 0x2113, A::ord, true },
    { u"forall", 0x2200, A::ord, true },
    { u"exists", 0x2203, A::ord, true },
    { u"nexists", 0x2204, A::ord, true },
    { u"emptyset", 0x2205, A::ord, true },
    { u"varnothing", 0x2205, A::ord, true },
    { u"neg", 0xAC, A::ord, true },
    { u"lnot", 0xAC, A::ord, true },
    { u"angle", 0x2220, A::ord, true },
    { u"triangle", 0x25B3, A::ord, true },
    { u"prime", 0x2032, A::ord, true },
    { u"degree", 0xB0, A::ord, true },
    { u"Re", 0x211C, A::ord, true },
    { u"Im", 0x2111, A::ord, true },
    { u"aleph", 0x2135, A::ord, true },
    { u"wp", 0x2118, A::ord, true },
    { u"top", 0x22A4, A::ord, true },
    { u"bot", 0x22A5, A::ord, true },
    { u"imath", 0x131, A::ord, false },
    { u"jmath", 0x237, A::ord, false },
    { u"ldots", 0x2026, A::inner, true },
    { u"dots", 0x2026, A::inner, true },
    { u"cdots", 0x22EF, A::inner, true },
    { u"dotsc", 0x2026, A::inner, true },
    { u"dotsb", 0x22EF, A::inner, true },
    { u"vdots", 0x22EE, A::ord, true },
    { u"ddots", 0x22F1, A::inner, true },
    { u"therefore", 0x2234, A::rel, true },
    { u"because", 0x2235, A::rel, true },
    { u"checkmark", 0x2713, A::ord, true },
    { u"star", 0x22C6, A::bin, true },
    { u"clubsuit", 0x2663, A::ord, true },
    { u"diamondsuit", 0x2662, A::ord, true },
    { u"heartsuit", 0x2661, A::ord, true },
    { u"spadesuit", 0x2660, A::ord, true },
    { u"square", 0x25A1, A::ord, true },
    { u"Box", 0x25A1, A::ord, true },
    { u"blacksquare", 0x25A0, A::ord, true },
    { u"S", 0xA7, A::ord, true },
    { u"P", 0xB6, A::ord, true },
    { u"dagger", 0x2020, A::bin, true },
    { u"ddagger", 0x2021, A::bin, true },
    { u"surd", 0x221A, A::ord, true },
    // Binary operators
    { u"pm", 0xB1, A::bin, true },
    { u"mp", 0x2213, A::bin, true },
    { u"times", 0xD7, A::bin, true },
    { u"div", 0xF7, A::bin, true },
    { u"cdot", 0x22C5, A::bin, true },
    { u"ast", 0x2217, A::bin, true },
    { u"circ", 0x2218, A::bin, true },
    { u"bullet", 0x2219, A::bin, true },
    { u"oplus", 0x2295, A::bin, true },
    { u"ominus", 0x2296, A::bin, true },
    { u"otimes", 0x2297, A::bin, true },
    { u"oslash", 0x2298, A::bin, true },
    { u"odot", 0x2299, A::bin, true },
    { u"cup", 0x222A, A::bin, true },
    { u"cap", 0x2229, A::bin, true },
    { u"setminus", 0x2216, A::bin, true },
    { u"wedge", 0x2227, A::bin, true },
    { u"land", 0x2227, A::bin, true },
    { u"vee", 0x2228, A::bin, true },
    { u"lor", 0x2228, A::bin, true },
    { u"sqcup", 0x2294, A::bin, true },
    { u"sqcap", 0x2293, A::bin, true },
    { u"uplus", 0x228E, A::bin, true },
    { u"diamond", 0x22C4, A::bin, true },
    { u"bigcirc", 0x25EF, A::bin, true },
    { u"amalg", 0x2A3F, A::bin, true },
    { u"wr", 0x2240, A::bin, true },
    { u"bmod", 0, A::bin, true },
    // Relations
    { u"leq", 0x2264, A::rel, true },
    { u"le", 0x2264, A::rel, true },
    { u"geq", 0x2265, A::rel, true },
    { u"ge", 0x2265, A::rel, true },
    { u"leqslant", 0x2A7D, A::rel, true },
    { u"geqslant", 0x2A7E, A::rel, true },
    { u"neq", 0x2260, A::rel, true },
    { u"ne", 0x2260, A::rel, true },
    { u"approx", 0x2248, A::rel, true },
    { u"equiv", 0x2261, A::rel, true },
    { u"sim", 0x223C, A::rel, true },
    { u"simeq", 0x2243, A::rel, true },
    { u"cong", 0x2245, A::rel, true },
    { u"propto", 0x221D, A::rel, true },
    { u"ll", 0x226A, A::rel, true },
    { u"gg", 0x226B, A::rel, true },
    { u"prec", 0x227A, A::rel, true },
    { u"succ", 0x227B, A::rel, true },
    { u"preceq", 0x2AAF, A::rel, true },
    { u"succeq", 0x2AB0, A::rel, true },
    { u"in", 0x2208, A::rel, true },
    { u"notin", 0x2209, A::rel, true },
    { u"ni", 0x220B, A::rel, true },
    { u"subset", 0x2282, A::rel, true },
    { u"supset", 0x2283, A::rel, true },
    { u"subseteq", 0x2286, A::rel, true },
    { u"supseteq", 0x2287, A::rel, true },
    { u"subsetneq", 0x228A, A::rel, true },
    { u"supsetneq", 0x228B, A::rel, true },
    { u"mid", 0x2223, A::rel, true },
    { u"nmid", 0x2224, A::rel, true },
    { u"parallel", 0x2225, A::rel, true },
    { u"perp", 0x22A5, A::rel, true },
    { u"vdash", 0x22A2, A::rel, true },
    { u"dashv", 0x22A3, A::rel, true },
    { u"models", 0x22A8, A::rel, true },
    { u"asymp", 0x224D, A::rel, true },
    { u"doteq", 0x2250, A::rel, true },
    { u"coloneqq", 0x2254, A::rel, true },
    { u"triangleq", 0x225C, A::rel, true },
    { u"lesssim", 0x2272, A::rel, true },
    { u"gtrsim", 0x2273, A::rel, true },
    { u"sqsubseteq", 0x2291, A::rel, true },
    { u"bowtie", 0x22C8, A::rel, true },
    // Arrows
    { u"to", 0x2192, A::rel, true },
    { u"rightarrow", 0x2192, A::rel, true },
    { u"leftarrow", 0x2190, A::rel, true },
    { u"gets", 0x2190, A::rel, true },
    { u"leftrightarrow", 0x2194, A::rel, true },
    { u"Rightarrow", 0x21D2, A::rel, true },
    { u"Leftarrow", 0x21D0, A::rel, true },
    { u"Leftrightarrow", 0x21D4, A::rel, true },
    { u"implies", 0x27F9, A::rel, true },
    { u"impliedby", 0x27F8, A::rel, true },
    { u"iff", 0x27FA, A::rel, true },
    { u"mapsto", 0x21A6, A::rel, true },
    { u"longrightarrow", 0x27F6, A::rel, true },
    { u"longleftarrow", 0x27F5, A::rel, true },
    { u"Longrightarrow", 0x27F9, A::rel, true },
    { u"Longleftarrow", 0x27F8, A::rel, true },
    { u"longleftrightarrow", 0x27F7, A::rel, true },
    { u"Longleftrightarrow", 0x27FA, A::rel, true },
    { u"longmapsto", 0x27FC, A::rel, true },
    { u"uparrow", 0x2191, A::rel, true },
    { u"downarrow", 0x2193, A::rel, true },
    { u"updownarrow", 0x2195, A::rel, true },
    { u"Uparrow", 0x21D1, A::rel, true },
    { u"Downarrow", 0x21D3, A::rel, true },
    { u"nearrow", 0x2197, A::rel, true },
    { u"searrow", 0x2198, A::rel, true },
    { u"swarrow", 0x2199, A::rel, true },
    { u"nwarrow", 0x2196, A::rel, true },
    { u"hookrightarrow", 0x21AA, A::rel, true },
    { u"hookleftarrow", 0x21A9, A::rel, true },
    { u"rightleftharpoons", 0x21CC, A::rel, true },
    { u"leftrightarrows", 0x21C6, A::rel, true },
    { u"rightharpoonup", 0x21C0, A::rel, true },
    { u"leftharpoonup", 0x21BC, A::rel, true },
    // Delimiters used as ordinary symbols
    { u"langle", 0x27E8, A::open, true },
    { u"rangle", 0x27E9, A::close, true },
    { u"lfloor", 0x230A, A::open, true },
    { u"rfloor", 0x230B, A::close, true },
    { u"lceil", 0x2308, A::open, true },
    { u"rceil", 0x2309, A::close, true },
    { u"lvert", 0x7C, A::open, true },
    { u"rvert", 0x7C, A::close, true },
    { u"lVert", 0x2016, A::open, true },
    { u"rVert", 0x2016, A::close, true },
    { u"vert", 0x7C, A::ord, true },
    { u"Vert", 0x2016, A::ord, true },
    { u"|", 0x2016, A::ord, true },
    { u"{", 0x7B, A::open, true },
    { u"}", 0x7D, A::close, true },
    { u"lbrace", 0x7B, A::open, true },
    { u"rbrace", 0x7D, A::close, true },
    { u"lbrack", 0x5B, A::open, true },
    { u"rbrack", 0x5D, A::close, true },
    { u"backslash", 0x5C, A::ord, true },
    // Escaped characters
    { u"%", 0x25, A::ord, true },
    { u"$", 0x24, A::ord, true },
    { u"&", 0x26, A::ord, true },
    { u"#", 0x23, A::ord, true },
    { u"_", 0x5F, A::ord, true },
    { u"colon", 0x3A, A::punct, true },
};

// The length of 1 is needed because code is a single value with no terminator after it. A code
// above 0xFFFF would come out as two UTF-16 units.
QString fromCode(char32_t code)
{
    return QString::fromUcs4(&code, 1);
}

// Builds the hash on the first call and hands out the same one afterwards. The reference stays
// valid for the rest of the run, and the language guarantees that two threads arriving together
// still build it once.
const QHash<QString, Symbol>& symbolTable()
{
    static const QHash<QString, Symbol> table = [] {
        QHash<QString, Symbol> t;
        for (const Entry& e : kSymbols) {
            Symbol s;
            s.text = e.code == 0 ? QStringLiteral("mod") : fromCode(e.code);
            s.atom = e.atom;
            s.upright = e.upright;
            // insert replaces the value of a key that is already there, so with a repeated name
            // the later row would win without a warning. The name must end in a zero, which the
            // string literals supply, since fromUtf16 is given no length.
            t.insert(QString::fromUtf16(e.name), s);
        }
        return t;
    }();
    return table;
}

} // namespace

// Finds a symbol by its name without the backslash, as the tokens carry it, and returns a copy. An
// empty result does not mean that the name is wrong: \sum is not in this table either, and
// dotsFor, for one, simply falls back to low dots.
std::optional<Symbol> command(const QString& name)
{
    const auto& t = symbolTable();
    const auto it = t.find(name);
    if (it == t.end())
        return std::nullopt;
    return *it;
}

// Looks up the large operators and the function names. The table is apart from kSymbols, so \int
// is found here and not by command. The text shown can differ from the name: \argmax gives arg
// max.
std::optional<BigOperator> bigOperator(const QString& name)
{
    // The two flags are independent and all four pairs occur: \sum is a sign with limits, \int a
    // sign without them, \lim a word with limits and \sin a word without.
    struct Op {
        const char16_t* name;
        const char16_t* text;
        bool limits;
        bool named;
    };
    static const Op ops[] = {
        { u"sum", u"∑", true, false },
        { u"prod", u"∏", true, false },
        { u"coprod", u"∐", true, false },
        { u"int", u"∫", false, false },
        { u"iint", u"∬", false, false },
        { u"iiint", u"∭", false, false },
        { u"oint", u"∮", false, false },
        { u"bigcup", u"⋃", true, false },
        { u"bigcap", u"⋂", true, false },
        { u"bigoplus", u"⨁", true, false },
        { u"bigotimes", u"⨂", true, false },
        { u"bigodot", u"⨀", true, false },
        { u"bigvee", u"⋁", true, false },
        { u"bigwedge", u"⋀", true, false },
        { u"bigsqcup", u"⨆", true, false },
        { u"lim", u"lim", true, true },
        { u"limsup", u"lim sup", true, true },
        { u"liminf", u"lim inf", true, true },
        { u"max", u"max", true, true },
        { u"min", u"min", true, true },
        { u"sup", u"sup", true, true },
        { u"inf", u"inf", true, true },
        { u"det", u"det", true, true },
        { u"Pr", u"Pr", true, true },
        { u"gcd", u"gcd", true, true },
        { u"argmax", u"arg max", true, true },
        { u"argmin", u"arg min", true, true },
        { u"sin", u"sin", false, true },
        { u"cos", u"cos", false, true },
        { u"tan", u"tan", false, true },
        { u"cot", u"cot", false, true },
        { u"sec", u"sec", false, true },
        { u"csc", u"csc", false, true },
        { u"arcsin", u"arcsin", false, true },
        { u"arccos", u"arccos", false, true },
        { u"arctan", u"arctan", false, true },
        { u"sinh", u"sinh", false, true },
        { u"cosh", u"cosh", false, true },
        { u"tanh", u"tanh", false, true },
        { u"coth", u"coth", false, true },
        { u"log", u"log", false, true },
        { u"ln", u"ln", false, true },
        { u"lg", u"lg", false, true },
        { u"exp", u"exp", false, true },
        { u"arg", u"arg", false, true },
        { u"deg", u"deg", false, true },
        { u"dim", u"dim", false, true },
        { u"ker", u"ker", false, true },
        { u"hom", u"hom", false, true },
        { u"sgn", u"sgn", false, true },
    };
    static const QHash<QString, BigOperator> table = [] {
        QHash<QString, BigOperator> t;
        // BigOperator is filled by position: text first, then limits, then named. Both flags are
        // bool, so swapping them here or in the struct would still compile, and \sin would get the
        // flags of \sum.
        for (const Op& op : ops)
            t.insert(QString::fromUtf16(op.name),
                BigOperator { QString::fromUtf16(op.text), op.limits, op.named });
        return t;
    }();
    const auto it = table.find(name);
    if (it == table.end())
        return std::nullopt;
    return *it;
}

// Gives the class before any neighbours are known. In a typed -b the minus is bin here, and
// layoutList later makes it ordinary because nothing stands to its left. dotsFor also asks here,
// to see whether the character after \dots calls for centred dots.
TexAtom atomOfChar(char32_t c)
{
    switch (c) {
    case '+':
    case '-':
    case '*':
    // These codes have the same class as their commands: 0xB1, 0xD7, 0xF7, 0x22C5 and 0x2213 are
    // \pm, \times, \div, \cdot and \mp. Typing the character or its command should give equal
    // spacing, so the two places have to change together.
    case 0x2212:
    case 0xB1:
    case 0xD7:
    case 0xF7:
    case 0x22C5:
    case 0x2213:
        return TexAtom::bin;
    case '=':
    case '<':
    case '>':
    // A typed colon is a relation, with 5 mu on both sides of it in a:b in text style, while
    // \colon is punctuation, with 3 mu after it and none before.
    case ':':
    case 0x2264:
    case 0x2265:
    case 0x2260:
    case 0x2248:
    case 0x2261:
    case 0x2192:
    case 0x2190:
    case 0x21D2:
    case 0x2208:
    case 0x223C:
        return TexAtom::rel;
    // Just the round and square brackets are listed. A typed | falls through to ordinary, as \vert
    // is, because the character alone does not show whether it opens or closes.
    case '(':
    case '[':
        return TexAtom::open;
    case ')':
    case ']':
    case '!':
    case '?':
        return TexAtom::close;
    // Punctuation has its space after it and none before: f(a,b) gets 3 mu between the comma and b
    // in text style. A full stop is not listed, so 3.14 stays tight.
    case ',':
    case ';':
        return TexAtom::punct;
    case 0x2211:
    case 0x220F:
    case 0x222B:
        return TexAtom::op;
    // Letters and digits end here, and so does any character not named above, so the function has
    // no failure case.
    default:
        return TexAtom::ord;
    }
}

// The token keeps its backslash, unlike a name given to command, because \| and | are different
// delimiters: the first gives ‖ and the second gives |. Typed < and > stand for angle brackets
// here, although atomOfChar calls them relations.
std::optional<QString> delimiter(const QString& token)
{
    static const QHash<QString, QString> names = {
        { QStringLiteral("("), QStringLiteral("(") },
        { QStringLiteral(")"), QStringLiteral(")") },
        { QStringLiteral("["), QStringLiteral("[") },
        { QStringLiteral("]"), QStringLiteral("]") },
        { QStringLiteral("\\{"), QStringLiteral("{") },
        { QStringLiteral("\\}"), QStringLiteral("}") },
        { QStringLiteral("\\lbrace"), QStringLiteral("{") },
        { QStringLiteral("\\rbrace"), QStringLiteral("}") },
        { QStringLiteral("|"), QStringLiteral("|") },
        { QStringLiteral("\\|"), QStringLiteral("‖") },
        { QStringLiteral("\\vert"), QStringLiteral("|") },
        { QStringLiteral("\\Vert"), QStringLiteral("‖") },
        { QStringLiteral("\\lvert"), QStringLiteral("|") },
        { QStringLiteral("\\rvert"), QStringLiteral("|") },
        { QStringLiteral("\\lVert"), QStringLiteral("‖") },
        { QStringLiteral("\\rVert"), QStringLiteral("‖") },
        { QStringLiteral("\\langle"), QStringLiteral("⟨") },
        { QStringLiteral("\\rangle"), QStringLiteral("⟩") },
        { QStringLiteral("<"), QStringLiteral("⟨") },
        { QStringLiteral(">"), QStringLiteral("⟩") },
        { QStringLiteral("\\lfloor"), QStringLiteral("⌊") },
        { QStringLiteral("\\rfloor"), QStringLiteral("⌋") },
        { QStringLiteral("\\lceil"), QStringLiteral("⌈") },
        { QStringLiteral("\\rceil"), QStringLiteral("⌉") },
        { QStringLiteral("/"), QStringLiteral("/") },
        { QStringLiteral("\\backslash"), QStringLiteral("\\") },
        { QStringLiteral("."), QString() },
        { QStringLiteral("\\lbrack"), QStringLiteral("[") },
        { QStringLiteral("\\rbrack"), QStringLiteral("]") },
        { QStringLiteral("\\uparrow"), QStringLiteral("↑") },
        { QStringLiteral("\\downarrow"), QStringLiteral("↓") },
    };
    const auto it = names.find(token);
    if (it == names.end())
        return std::nullopt;
    // The result holds a value even for the dot, whose string is empty, so a caller must test the
    // optional for failure and the string inside for absence. \genfrac accepts a dot, while an
    // unlisted token such as x ends in fail.
    return *it;
}

} // namespace tex_symbols
