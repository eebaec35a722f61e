#pragma once

#include <QString>

#include <vector>

// The parsed form of a formula: a list of atoms, each a node whose meaning depends on its kind.
enum class TexAtom { ord, op, bin, rel, open, close, punct, inner };

// How the letters of a symbol are drawn.
enum class TexVariant {
    normal,
    roman,
    bold,
    boldItalic,
    blackboard,
    calligraphic,
    fraktur,
    sans,
    mono,
    text
};

struct TexNode;
using TexList = std::vector<TexNode>;

struct TexNode {
    enum class Kind {
        symbol, // text: one character (or a short run) in the math font
        text, // text: drawn in the surrounding text font (\text, Chinese)
        group, // lists[0]
        scripts, // lists[0] nucleus, lists[1] superscript, lists[2] subscript
        fraction, // lists[0] numerator, lists[1] denominator; flag: with bar; amount: bar
                  // thickness in em, negative for the font's; open/close: delimiters
        radical, // lists[0] body, lists[1] index
        bigOp, // text: the operator, or lists[0] its body (\mathop); limits: -1 default, 0 no,
               // 1 yes; flag: a named function
        leftRight, // lists[0] body; open/close: the delimiters ("." for none)
        sizedDelim, // text: the delimiter; amount: height in em, negative for \middle
        accent, // text: accent name; lists[0] body
        space, // amount: width in mu (1/18 em)
        array, // lists: rows * columns cells; columns; align: one letter per column; open/close
        styleChange, // amount: 0 display, 1 text, 2 script, 3 scriptscript
        overUnder, // lists[0] base, lists[1] over, lists[2] under
        boxed, // lists[0]
        phantom, // lists[0]; align: "" keeps every extent, "h" the width only, "v" the height only
        color, // lists[0] drawn in the colour named by text
        cancel, // lists[0] struck through; text: cancel, bcancel or xcancel
        sized, // lists[0] at amount times the formula's size (\large and the like)
        brace, // lists[0] under (flag) or over a horizontal brace; scripts go above or below
        xarrow, // text: the arrow; lists[0] above it, lists[1] below it
    };

    Kind kind = Kind::symbol;
    TexAtom atom = TexAtom::ord;
    TexVariant variant = TexVariant::normal;
    QString text;
    QString open;
    QString close;
    QString align;
    std::vector<TexList> lists;
    double amount = 0;
    int columns = 0;
    int limits = -1;
    bool flag = false;
    bool hasSup = false;
    bool hasSub = false;
    int textWeight = 400;
    bool textItalic = false;
    int rowGapKind = 0; // arrays: 0 matrix, 1 aligned (display style cells), 2 lines broken
                        // with \\ outside an environment (the style stays), 3 small matrix
};
