#pragma once

#include <QRawFont>
#include <QRectF>
#include <QString>

#include <vector>

// The OpenType math font that every formula is set in, and what its MATH table says: the layout
// constants, italic corrections, accent attachment points, the larger variants of a glyph and
// the parts that a glyph is assembled from when no variant is large enough. All lengths are in
// em (fractions of the font size); a caller multiplies them by the pixel size it draws at.
// Without the font (or without its MATH table) the constants fall back to plain TeX's values
// and nothing has variants, so a formula still lays out, only less finely.
class TexMathFont {
public:
    static constexpr const char* kFamily = "Latin Modern Math";

    struct Constants {
        double scriptPercentScaleDown = 70;
        double scriptScriptPercentScaleDown = 50;
        double delimitedSubFormulaMinHeight = 1.3;
        double displayOperatorMinHeight = 1.3;
        double axisHeight = 0.25;
        double accentBaseHeight = 0.45;
        double subscriptShiftDown = 0.15;
        double subscriptTopMax = 0.344;
        double subscriptBaselineDropMin = 0.2;
        double superscriptShiftUp = 0.363;
        double superscriptShiftUpCramped = 0.289;
        double superscriptBottomMin = 0.108;
        double superscriptBaselineDropMax = 0.25;
        double subSuperscriptGapMin = 0.16;
        double superscriptBottomMaxWithSubscript = 0.344;
        double spaceAfterScript = 0.056;
        double upperLimitGapMin = 0.2;
        double upperLimitBaselineRiseMin = 0.111;
        double lowerLimitGapMin = 0.167;
        double lowerLimitBaselineDropMin = 0.6;
        double stackTopShiftUp = 0.444;
        double stackTopDisplayStyleShiftUp = 0.677;
        double stackBottomShiftDown = 0.345;
        double stackBottomDisplayStyleShiftDown = 0.686;
        double stackGapMin = 0.12;
        double stackDisplayStyleGapMin = 0.28;
        double stretchStackTopShiftUp = 0.111;
        double stretchStackBottomShiftDown = 0.6;
        double stretchStackGapAboveMin = 0.2;
        double stretchStackGapBelowMin = 0.167;
        double fractionNumeratorShiftUp = 0.394;
        double fractionNumeratorDisplayStyleShiftUp = 0.677;
        double fractionDenominatorShiftDown = 0.345;
        double fractionDenominatorDisplayStyleShiftDown = 0.686;
        double fractionNumeratorGapMin = 0.04;
        double fractionNumDisplayStyleGapMin = 0.12;
        double fractionRuleThickness = 0.04;
        double fractionDenominatorGapMin = 0.04;
        double fractionDenomDisplayStyleGapMin = 0.12;
        double overbarVerticalGap = 0.12;
        double overbarRuleThickness = 0.04;
        double overbarExtraAscender = 0.04;
        double underbarVerticalGap = 0.12;
        double underbarRuleThickness = 0.04;
        double underbarExtraDescender = 0.04;
        double radicalVerticalGap = 0.05;
        double radicalDisplayStyleVerticalGap = 0.148;
        double radicalRuleThickness = 0.04;
        double radicalExtraAscender = 0.04;
        double radicalKernBeforeDegree = 0.278;
        double radicalKernAfterDegree = -0.556;
        double radicalDegreeBottomRaisePercent = 60;
    };

    struct Variant {
        quint32 glyph = 0;
        double advance = 0; // height (vertical) or width (horizontal), em
    };
    struct Part {
        quint32 glyph = 0;
        double startConnector = 0;
        double endConnector = 0;
        double fullAdvance = 0;
        bool extender = false;
    };

    static const TexMathFont& instance();

    bool hasMathTable() const { return hb_ != nullptr; }
    const Constants& constants() const { return constants_; }

    // The font's glyph for a character, 0 when it has none.
    quint32 glyphOf(char32_t c) const;
    double italicCorrection(quint32 glyph) const;
    // Where an accent above the glyph is centred, from its left edge; negative when the font
    // does not say (the caller then uses the middle of the ink).
    double topAccentAttachment(quint32 glyph) const;
    // Larger forms, from the glyph itself upwards; vertical heights or horizontal widths.
    std::vector<Variant> variants(quint32 glyph, bool vertical) const;
    // Bottom-to-top (or left-to-right) parts of an assembly, empty when the glyph has none.
    std::vector<Part> assembly(quint32 glyph, bool vertical) const;
    double minConnectorOverlap(bool vertical) const;
    // The form a glyph takes in a script (the font's 'ssty' substitution), or the glyph itself.
    quint32 scriptForm(quint32 glyph) const;

    // The font at a pixel size, for drawing glyphs by number; kept for the life of the process.
    const QRawFont& raw(qreal px) const;
    // Ink of a glyph (y down, origin on the baseline) and its advance, at a pixel size.
    QRectF ink(quint32 glyph, qreal px) const;
    qreal advance(quint32 glyph, qreal px) const;

    TexMathFont(const TexMathFont&) = delete;
    TexMathFont& operator=(const TexMathFont&) = delete;
    ~TexMathFont();

private:
    struct Metrics {
        QRectF ink; // em
        double advance = 0; // em
    };

    TexMathFont();
    const Metrics& metrics(quint32 glyph) const;

    QRawFont base_;
    double upem_ = 1000;
    void* face_ = nullptr; // hb_face_t
    void* hb_ = nullptr; // hb_font_t, only with a MATH table
    Constants constants_;
};
