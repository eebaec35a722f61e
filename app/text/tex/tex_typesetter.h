#pragma once

#include "text/tex/tex_box.h"
#include "text/tex/tex_fonts.h"
#include "text/tex/tex_math_font.h"
#include "text/tex/tex_node.h"

#include <QString>
#include <QStringList>

#include <optional>

// Lays a parsed formula out into boxes after TeX's rules for math (four styles, spacing between
// classes of atoms, scripts, fractions, radicals, operators with limits, delimiters, accents,
// arrays), with the gaps, shifts and rule thicknesses that the math font's MATH table gives and
// with its size variants and glyph assemblies for whatever has to grow.
class TexTypesetter {
public:
    enum Style { display = 0, text = 1, script = 2, scriptScript = 3 };

    TexTypesetter(qreal px, QStringList textFamilies);

    TexBox layout(const TexList& list, Style style);

private:
    qreal sizeOf(int style) const;
    qreal em(int style) const { return sizeOf(style); }
    const TexFonts::Face& face(int style) const { return TexFonts::math(sizeOf(style)); }
    const TexMathFont::Constants& k() const { return font_.constants(); }
    qreal axis(int style) const { return k().axisHeight * em(style); }
    qreal rule(int style) const;

    TexBox layoutList(const TexList& list, int style, bool cramped);
    TexBox layoutNode(const TexNode& node, int style, bool cramped);
    TexBox glyphBox(const QString& text, const TexFonts::Face& face);
    TexBox fontGlyph(quint32 glyph, qreal px, const QString& stands);
    std::optional<TexBox> mathText(const QString& text, qreal px);
    TexBox symbol(const TexNode& node, int style);
    TexBox textRun(const TexNode& node, int style);
    TexBox scripts(const TexNode& node, int style, bool cramped);
    TexBox attachScripts(TexBox nucleus, bool simple, bool op, const TexList* sup, const TexList* sub,
        int style, bool cramped);
    TexBox fraction(const TexNode& node, int style, bool cramped);
    TexBox radical(const TexNode& node, int style);
    TexBox bigOp(const TexNode& node, int style, bool cramped);
    bool usesLimits(const TexNode& op, int style) const;
    TexBox limits(const TexBox& op, const TexList* sup, const TexList* sub, int style, bool cramped);
    TexBox leftRight(const TexNode& node, int style, bool cramped);
    TexBox delimiter(const QString& d, qreal height, int style);
    TexBox drawnDelimiter(const QString& d, qreal height, int style);
    // How tall delimiters around a body are made.
    qreal delimiterHeight(const TexBox& body, int style) const;
    TexBox wrapDelimiters(const TexBox& body, const QString& open, const QString& close, int style);
    // The font's glyph for c grown to at least `size` (a variant, else an assembly), or none when
    // the font cannot grow it. Vertical glyphs come centred on nothing: their own baseline.
    std::optional<TexBox> stretched(char32_t c, qreal size, bool vertical, qreal px);
    TexBox accent(const TexNode& node, int style);
    // An accent from the math font's own marks, or none when the font has no such mark.
    std::optional<TexBox> fontAccent(const QString& kind, const TexBox& body, bool single, qreal e);
    TexBox array(const TexNode& node, int style);
    TexBox overUnder(const TexNode& node, int style, bool cramped);
    TexBox boxed(const TexNode& node, int style, bool cramped);
    TexBox phantom(const TexNode& node, int style, bool cramped);
    TexBox colored(const TexNode& node, int style, bool cramped);
    TexBox cancel(const TexNode& node, int style, bool cramped);
    TexBox sized(const TexNode& node, int style, bool cramped);
    TexBox brace(const TexNode& node, int style, bool cramped);
    TexBox xarrow(const TexNode& node, int style);
    TexBox horizontalRule(qreal width, qreal thickness, qreal px, bool arrowRight, bool arrowLeft);

    const TexMathFont& font_;
    qreal px_;
    qreal scale_ = 1; // \large and the like
    qreal middleHeight_ = 0; // the height \middle delimiters take inside \left … \right
    QStringList textFamilies_;
};
