/*
 * Loads the math font once, reads its MATH table through HarfBuzz and answers questions about
 * glyphs in em or at a pixel size. The constructor opens the font at 1000 px and builds a HarfBuzz
 * face and font over it; hb_ is set only when the MATH table exists, and the methods that need
 * that table return a neutral answer without it. Glyph numbers start at glyphOf, may be exchanged
 * through scriptForm, variants or assembly, and are then measured by ink and advance and drawn
 * with the font from raw. Several lookups keep their results in function-level static caches,
 * shared by the one instance.
 */
#include "text/tex/tex_math_font.h"

#include <QFont>
#include <QHash>

#include <hb-ot.h>
#include <hb.h>

#include <cmath>
#include <unordered_map>

namespace {

// Large enough that the ink boxes read from the font keep their design precision.
constexpr qreal kMeasurePx = 1000;

// HarfBuzz calls this for each font table it wants. userData is the address of base_, so base_
// must stay in place and alive for as long as the face does.
hb_blob_t* tableOf(hb_face_t*, hb_tag_t tag, void* userData)
{
    const auto* raw = static_cast<const QRawFont*>(userData);
    // A tag packs four letters into 32 bits, first letter highest, so 'MATH' unpacks to M, A, T,
    // H; the closing zero makes it the C string that fontTable takes.
    char name[5] = { char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0 };
    auto* bytes = new QByteArray(raw->fontTable(name));
    if (bytes->isEmpty()) {
        delete bytes;
        return hb_blob_get_empty();
    }
    // The blob only points at the bytes, so the array lives on the heap and belongs to the blob,
    // which deletes it through the callback when HarfBuzz lets go of the table.
    return hb_blob_create(bytes->constData(), unsigned(bytes->size()), HB_MEMORY_MODE_READONLY, bytes,
        [](void* p) { delete static_cast<QByteArray*>(p); });
}

// The header keeps the HarfBuzz objects as void pointers, so that its users need not include
// HarfBuzz; this puts the type back.
hb_font_t* hbFont(void* p)
{
    return static_cast<hb_font_t*>(p);
}

} // namespace

const TexMathFont& TexMathFont::instance()
{
    // Built on the first call, when the application object must already exist because the
    // constructor makes a QFont. Copying is deleted, so the address of base_ handed to HarfBuzz
    // stays right.
    static const TexMathFont font;
    return font;
}

// Can end in three states: the family is not found (no face, default constants), the font has no
// MATH table (a face but no hb_, default constants), or everything is read from the font.
TexMathFont::TexMathFont()
{
    QFont font(QString::fromLatin1(kFamily));
    font.setPixelSize(int(kMeasurePx));
    // Hinting would round outlines and advances to whole pixels, and those errors would be carried
    // into every size scaled from these measurements.
    font.setHintingPreference(QFont::PreferNoHinting);
    base_ = QRawFont::fromFont(font);
    // Qt answers a missing family with a substitute font, so validity alone proves nothing and the
    // name is compared too. The substitute stays in base_, so glyphs can still be found, measured
    // and drawn with it.
    if (!base_.isValid() || base_.familyName() != QLatin1String(kFamily))
        return;
    base_.setPixelSize(kMeasurePx);
    hb_face_t* face = hb_face_create_for_tables(tableOf, &base_, nullptr);
    face_ = face;
    if (!hb_ot_math_has_data(face))
        return;
    upem_ = hb_face_get_upem(face);
    hb_font_t* f = hb_font_create(face);
    // With the scale equal to the units per em, HarfBuzz reports lengths in the font's design
    // units, and dividing by upem_ gives em: 250 units at 1000 per em are 0.25.
    hb_font_set_scale(f, int(upem_), int(upem_));
    hb_ = f;
    auto c = [&](hb_ot_math_constant_t k) { return hb_ot_math_get_constant(f, k) / upem_; };
    // Percentages are not lengths and must not be divided by upem_: a script scale of 70 stays 70.
    auto pct = [&](hb_ot_math_constant_t k) { return double(hb_ot_math_get_constant(f, k)); };
    Constants& k = constants_;
    k.scriptPercentScaleDown = pct(HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN);
    k.scriptScriptPercentScaleDown = pct(HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN);
    k.delimitedSubFormulaMinHeight = c(HB_OT_MATH_CONSTANT_DELIMITED_SUB_FORMULA_MIN_HEIGHT);
    k.displayOperatorMinHeight = c(HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT);
    k.axisHeight = c(HB_OT_MATH_CONSTANT_AXIS_HEIGHT);
    k.accentBaseHeight = c(HB_OT_MATH_CONSTANT_ACCENT_BASE_HEIGHT);
    k.subscriptShiftDown = c(HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN);
    k.subscriptTopMax = c(HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX);
    k.subscriptBaselineDropMin = c(HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN);
    k.superscriptShiftUp = c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP);
    k.superscriptShiftUpCramped = c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP_CRAMPED);
    k.superscriptBottomMin = c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN);
    k.superscriptBaselineDropMax = c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX);
    k.subSuperscriptGapMin = c(HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN);
    k.superscriptBottomMaxWithSubscript = c(HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT);
    k.spaceAfterScript = c(HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT);
    k.upperLimitGapMin = c(HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN);
    k.upperLimitBaselineRiseMin = c(HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN);
    k.lowerLimitGapMin = c(HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN);
    k.lowerLimitBaselineDropMin = c(HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN);
    k.stackTopShiftUp = c(HB_OT_MATH_CONSTANT_STACK_TOP_SHIFT_UP);
    k.stackTopDisplayStyleShiftUp = c(HB_OT_MATH_CONSTANT_STACK_TOP_DISPLAY_STYLE_SHIFT_UP);
    k.stackBottomShiftDown = c(HB_OT_MATH_CONSTANT_STACK_BOTTOM_SHIFT_DOWN);
    k.stackBottomDisplayStyleShiftDown = c(HB_OT_MATH_CONSTANT_STACK_BOTTOM_DISPLAY_STYLE_SHIFT_DOWN);
    k.stackGapMin = c(HB_OT_MATH_CONSTANT_STACK_GAP_MIN);
    k.stackDisplayStyleGapMin = c(HB_OT_MATH_CONSTANT_STACK_DISPLAY_STYLE_GAP_MIN);
    k.stretchStackTopShiftUp = c(HB_OT_MATH_CONSTANT_STRETCH_STACK_TOP_SHIFT_UP);
    k.stretchStackBottomShiftDown = c(HB_OT_MATH_CONSTANT_STRETCH_STACK_BOTTOM_SHIFT_DOWN);
    k.stretchStackGapAboveMin = c(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_ABOVE_MIN);
    k.stretchStackGapBelowMin = c(HB_OT_MATH_CONSTANT_STRETCH_STACK_GAP_BELOW_MIN);
    k.fractionNumeratorShiftUp = c(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP);
    k.fractionNumeratorDisplayStyleShiftUp = c(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_DISPLAY_STYLE_SHIFT_UP);
    k.fractionDenominatorShiftDown = c(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN);
    k.fractionDenominatorDisplayStyleShiftDown
        = c(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_DISPLAY_STYLE_SHIFT_DOWN);
    k.fractionNumeratorGapMin = c(HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN);
    k.fractionNumDisplayStyleGapMin = c(HB_OT_MATH_CONSTANT_FRACTION_NUM_DISPLAY_STYLE_GAP_MIN);
    k.fractionRuleThickness = c(HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS);
    k.fractionDenominatorGapMin = c(HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN);
    k.fractionDenomDisplayStyleGapMin = c(HB_OT_MATH_CONSTANT_FRACTION_DENOM_DISPLAY_STYLE_GAP_MIN);
    k.overbarVerticalGap = c(HB_OT_MATH_CONSTANT_OVERBAR_VERTICAL_GAP);
    k.overbarRuleThickness = c(HB_OT_MATH_CONSTANT_OVERBAR_RULE_THICKNESS);
    k.overbarExtraAscender = c(HB_OT_MATH_CONSTANT_OVERBAR_EXTRA_ASCENDER);
    k.underbarVerticalGap = c(HB_OT_MATH_CONSTANT_UNDERBAR_VERTICAL_GAP);
    k.underbarRuleThickness = c(HB_OT_MATH_CONSTANT_UNDERBAR_RULE_THICKNESS);
    k.underbarExtraDescender = c(HB_OT_MATH_CONSTANT_UNDERBAR_EXTRA_DESCENDER);
    k.radicalVerticalGap = c(HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP);
    k.radicalDisplayStyleVerticalGap = c(HB_OT_MATH_CONSTANT_RADICAL_DISPLAY_STYLE_VERTICAL_GAP);
    k.radicalRuleThickness = c(HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS);
    k.radicalExtraAscender = c(HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER);
    k.radicalKernBeforeDegree = c(HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE);
    k.radicalKernAfterDegree = c(HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE);
    k.radicalDegreeBottomRaisePercent = pct(HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT);
}

// Gives back the two references taken in the constructor. base_ is a member and is destroyed after
// this body, so tableOf can still read from it until the face is gone.
TexMathFont::~TexMathFont()
{
    if (hb_)
        hb_font_destroy(hbFont(hb_));
    if (face_)
        hb_face_destroy(static_cast<hb_face_t*>(face_));
}

// Misses are cached as 0 too, so a character the font lacks is looked up once.
quint32 TexMathFont::glyphOf(char32_t c) const
{
    if (!base_.isValid())
        return 0;
    static QHash<char32_t, quint32> cache;
    const auto it = cache.constFind(c);
    if (it != cache.constEnd())
        return *it;
    quint32 glyph = 0;
    if (base_.supportsCharacter(uint(c))) {
        const QString s = QString::fromUcs4(&c, 1);
        const QList<quint32> glyphs = base_.glyphIndexesForString(s);
        // A character beyond U+FFFF takes two UTF-16 units but should still give one glyph; any
        // other count is treated as not found.
        glyph = glyphs.size() == 1 ? glyphs.front() : 0;
    }
    cache.insert(c, glyph);
    return glyph;
}

double TexMathFont::italicCorrection(quint32 glyph) const
{
    return hb_ ? hb_ot_math_get_glyph_italics_correction(hbFont(hb_), glyph) / upem_ : 0;
}

double TexMathFont::topAccentAttachment(quint32 glyph) const
{
    if (!hb_)
        return -1;
    // HarfBuzz answers half the advance when the font names no point.
    return hb_ot_math_get_glyph_top_accent_attachment(hbFont(hb_), glyph) / upem_;
}

// Asks for the sizes along the direction of stretching: bottom-to-top selects the vertical
// constructions, left-to-right the horizontal ones.
std::vector<TexMathFont::Variant> TexMathFont::variants(quint32 glyph, bool vertical) const
{
    std::vector<Variant> out;
    if (!hb_)
        return out;
    hb_ot_math_glyph_variant_t buffer[32];
    // Goes in as the room in the buffer and comes back as the number of entries written, so at
    // most 32 variants are returned. assembly uses its count of 16 in the same way.
    unsigned count = 32;
    hb_ot_math_get_glyph_variants(
        hbFont(hb_), glyph, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR, 0, &count, buffer);
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        out.push_back({ buffer[i].glyph, buffer[i].advance / upem_ });
    return out;
}

std::vector<TexMathFont::Part> TexMathFont::assembly(quint32 glyph, bool vertical) const
{
    std::vector<Part> out;
    if (!hb_)
        return out;
    hb_ot_math_glyph_part_t buffer[16];
    unsigned count = 16;
    // The call also reports an italic correction for the whole assembly, which is not passed on to
    // the caller.
    hb_position_t italic = 0;
    hb_ot_math_get_glyph_assembly(
        hbFont(hb_), glyph, vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR, 0, &count, buffer, &italic);
    // Connector lengths say how far neighbouring parts may overlap, and minConnectorOverlap gives
    // the least overlap; an extender is a part that may be repeated to reach a height or width.
    out.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        out.push_back({ buffer[i].glyph, buffer[i].start_connector_length / upem_,
            buffer[i].end_connector_length / upem_, buffer[i].full_advance / upem_,
            (buffer[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0 });
    return out;
}

double TexMathFont::minConnectorOverlap(bool vertical) const
{
    return hb_
        ? hb_ot_math_get_min_connector_overlap(hbFont(hb_), vertical ? HB_DIRECTION_BTT : HB_DIRECTION_LTR)
            / upem_
        : 0;
}

// Glyph 0 and a font without a MATH table give the glyph back unchanged, so callers can use the
// result without testing it.
quint32 TexMathFont::scriptForm(quint32 glyph) const
{
    if (!hb_ || glyph == 0)
        return glyph;
    static QHash<quint32, quint32> cache;
    const auto it = cache.constFind(glyph);
    if (it != cache.constEnd())
        return *it;
    // Find the 'ssty' lookups and apply the first single substitution that covers the glyph.
    hb_face_t* face = static_cast<hb_face_t*>(face_);
    quint32 result = glyph;
    const hb_tag_t ssty = HB_TAG('s', 's', 't', 'y');
    hb_set_t* lookups = hb_set_create();
    const hb_tag_t features[] = { ssty, HB_TAG_NONE };
    // The null script and language lists mean all of them, and the feature list has to end with
    // HB_TAG_NONE.
    hb_ot_layout_collect_lookups(face, HB_OT_TAG_GSUB, nullptr, nullptr, features, lookups);
    // The invalid value makes hb_set_next start at the first lookup; the loop ends at the first
    // one that changes the glyph, or when none are left.
    hb_codepoint_t lookup = HB_SET_VALUE_INVALID;
    while (result == glyph && hb_set_next(lookups, &lookup)) {
        hb_codepoint_t alternates[4];
        unsigned count = 4;
        hb_ot_layout_lookup_get_glyph_alternates(face, lookup, glyph, 0, &count, alternates);
        if (count > 0)
            result = alternates[0];
    }
    hb_set_destroy(lookups);
    cache.insert(glyph, result);
    return result;
}

const QRawFont& TexMathFont::raw(qreal px) const
{
    // Node-based, so that the fonts that laid-out formulas point at never move.
    static std::unordered_map<int, QRawFont> cache;
    // Sizes are rounded to sixteenths of a pixel to keep the cache small: 13.3 px gives key 213
    // and a font of 13.3125 px. The size is set from the key, not from px, so the first caller
    // does not decide it for the others.
    const int key = int(std::lround(px * 16));
    auto it = cache.find(key);
    if (it == cache.end()) {
        QRawFont f = base_;
        f.setPixelSize(key / 16.0);
        it = cache.emplace(key, std::move(f)).first;
    }
    return it->second;
}

// Measures a glyph once at 1000 px and stores it in em; a box 500 px wide becomes 0.5. The
// reference holds only until another glyph is inserted, since a growing QHash moves its entries,
// so ink and advance use it at once.
const TexMathFont::Metrics& TexMathFont::metrics(quint32 glyph) const
{
    static QHash<quint32, Metrics> cache;
    auto it = cache.constFind(glyph);
    if (it == cache.constEnd()) {
        Metrics m;
        if (base_.isValid()) {
            const QRectF r = base_.boundingRect(glyph);
            m.ink = QRectF(
                r.x() / kMeasurePx, r.y() / kMeasurePx, r.width() / kMeasurePx, r.height() / kMeasurePx);
            const QList<QPointF> a
                = base_.advancesForGlyphIndexes(QList<quint32> { glyph }, QRawFont::UseDesignMetrics);
            m.advance = a.isEmpty() ? 0 : a.front().x() / kMeasurePx;
        }
        it = cache.insert(glyph, m);
    }
    return *it;
}

// Scales the em box linearly, so no size needs its own measurement: 0.5 em at 16 px is 8 px.
QRectF TexMathFont::ink(quint32 glyph, qreal px) const
{
    const QRectF& r = metrics(glyph).ink;
    return QRectF(r.x() * px, r.y() * px, r.width() * px, r.height() * px);
}

qreal TexMathFont::advance(quint32 glyph, qreal px) const
{
    return metrics(glyph).advance * px;
}
