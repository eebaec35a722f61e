#pragma once

#include "text/tex/tex_box.h"
#include "text/tex/tex_fonts.h"
#include "text/tex/tex_node.h"

#include <QString>
#include <QStringList>

// Lays a parsed formula out into boxes, after the rules of TeX's appendix G in simplified form:
// four styles (display, text, script, scriptscript), spacing between classes of atoms, scripts,
// fractions, radicals, operators with limits, stretched delimiters, accents and arrays.
class TexTypesetter {
public:
    enum Style { display = 0, text = 1, script = 2, scriptScript = 3 };

    TexTypesetter(qreal px, QStringList textFamilies);

    TexBox layout(const TexList& list, Style style);

private:
    qreal sizeOf(int style) const;
    qreal em(int style) const { return sizeOf(style); }
    const TexFonts::Face& face(int style) const { return TexFonts::math(sizeOf(style)); }
    qreal rule(int style) const;

    TexBox layoutList(const TexList& list, int style, bool cramped);
    TexBox layoutNode(const TexNode& node, int style, bool cramped);
    TexBox glyphBox(const QString& text, const TexFonts::Face& face);
    TexBox symbol(const TexNode& node, int style);
    TexBox textRun(const TexNode& node, int style);
    TexBox scripts(const TexNode& node, int style, bool cramped);
    TexBox attachScripts(
        TexBox nucleus, bool simple, const TexList* sup, const TexList* sub, int style, bool cramped);
    TexBox fraction(const TexNode& node, int style, bool cramped);
    TexBox radical(const TexNode& node, int style);
    TexBox bigOp(const TexNode& node, int style);
    bool usesLimits(const TexNode& op, int style) const;
    TexBox limits(const TexBox& op, const TexList* sup, const TexList* sub, int style);
    TexBox leftRight(const TexNode& node, int style, bool cramped);
    TexBox delimiter(const QString& d, qreal height, int style);
    TexBox wrapDelimiters(const TexBox& body, const QString& open, const QString& close, int style);
    TexBox accent(const TexNode& node, int style);
    TexBox array(const TexNode& node, int style);
    TexBox overUnder(const TexNode& node, int style, bool cramped);
    TexBox boxed(const TexNode& node, int style, bool cramped);

    qreal px_;
    QStringList textFamilies_;
};
