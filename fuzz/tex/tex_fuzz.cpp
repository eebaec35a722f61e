// Typesets any text as a formula in display and in text style and paints it. A formula the
// parser does not know is refused (none is returned); anything else (a crash, an exception, a
// hang, a box of impossible size) is a fault.
#include "text/tex/tex_formula.h"
#include "text/tex/tex_parse_error.h"
#include "text/tex/tex_parser.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)TexParser::parse(source);
    } catch (const TexParseError&) {
    }
    static QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    for (const TexFormula::MathStyle mathStyle :
        { TexFormula::MathStyle::display, TexFormula::MathStyle::text }) {
        TexFormula::Style style;
        style.fontSize = 16;
        style.color = Qt::black;
        const std::optional<TexFormula> formula = TexFormula::typeset(source, mathStyle, style);
        if (!formula)
            continue;
        if (!std::isfinite(formula->width()) || !std::isfinite(formula->ascent())
            || !std::isfinite(formula->descent()))
            __builtin_trap();
        QPainter painter(&image);
        formula->paint(&painter, QPointF(4, 60));
    }
    return 0;
}
