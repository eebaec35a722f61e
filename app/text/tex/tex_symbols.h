#pragma once

#include "text/tex/tex_node.h"

#include <QString>

#include <optional>

// The commands that stand for one symbol, the operators and the function names.
namespace tex_symbols {

struct Symbol {
    QString text;
    TexAtom atom = TexAtom::ord;
    bool upright = false; // capital Greek and the like stay upright
};

std::optional<Symbol> command(const QString& name);

struct BigOperator {
    QString text;
    bool limits = false; // limits above and below in display style
    bool named = false; // a function name such as lim, drawn as upright letters
};
std::optional<BigOperator> bigOperator(const QString& name);

// The class of a character typed directly into a formula.
TexAtom atomOfChar(char32_t c);

// The delimiter a name or character stands for ("(" , "\langle" -> "⟨"), or none.
std::optional<QString> delimiter(const QString& token);

} // namespace tex_symbols
