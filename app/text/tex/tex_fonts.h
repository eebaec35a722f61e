#pragma once

#include "text/tex/tex_node.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringList>

// The fonts of formulas and the measured extent of what they draw, cached for the process (the
// same few sizes come back for every formula of a conversation).
class TexFonts {
public:
    struct Face {
        QFont font;
        QFontMetricsF metrics { QFont() };
        qreal px = 0;
        qreal xHeight = 0;
        quint64 key = 0;
    };
    struct Extent {
        qreal advance = 0;
        qreal ascent = 0;
        qreal descent = 0;
        qreal italic = 0; // ink beyond the advance on the right (slanted letters)
    };

    // The math font (letters, symbols, operators) at a pixel size.
    static const Face& math(qreal px);
    // The surrounding text's font for \text and Chinese inside formulas.
    static const Face& text(qreal px, const QStringList& families, int weight, bool italic);

    static Extent measure(const Face& face, const QString& text);

    // Sets a size in logical pixels, fractions included.
    static void setPixelSizeF(QFont& font, qreal px);

    // The character as drawn in a font variant (math italic, double-struck and so on).
    static QString styled(const QString& text, TexVariant variant);
};
