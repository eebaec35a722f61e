/*
 * Supplies the fonts a formula is set in, measures strings in them and maps letters to Unicode's
 * mathematical alphabets. math() and text() build a Face on first request and keep it in a static
 * cache; measure() then caches extents under the face's key and the string. Variants such as bold
 * or fraktur are made by styled(), which swaps characters instead of fonts.
 */
#include "text/tex/tex_fonts.h"

#include "text/tex/tex_math_font.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <cmath>
#include <memory>
#include <unordered_map>

namespace {

QStringList mathFamilies()
{
    // One packaged math font, so that every machine sets a formula alike; the others only fill
    // in characters it lacks.
    return { QString::fromLatin1(TexMathFont::kFamily), QStringLiteral("DejaVu Math TeX Gyre"),
        QStringLiteral("DejaVu Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC") };
}

std::unique_ptr<TexFonts::Face> makeFace(QFont font, qreal px, quint64 key)
{
    // Size and hinting come before the metrics, because QFontMetricsF describes the font as it was
    // when the metrics were constructed.
    TexFonts::setPixelSizeF(font, px);
    font.setHintingPreference(QFont::PreferNoHinting);
    auto face = std::make_unique<TexFonts::Face>();
    face->font = font;
    face->metrics = QFontMetricsF(font);
    face->px = px;
    face->key = key;
    // A font that reports no x-height gets 0.43 of its size instead, 6.02 for 14 px.
    face->xHeight = face->metrics.xHeight() > 0 ? face->metrics.xHeight() : 0.43 * px;
    return face;
}

quint64 sizeKey(qreal px)
{
    // Sizes are told apart in sixteenths of a pixel: 9.8 and 9.82 both give 157 and share the face
    // built for whichever came first.
    return quint64(std::lround(px * 16)) & 0xFFFFF;
}

// Adds the letter's distance from the start of its range to the start of the target alphabet, so a
// normal x becomes 0x1D44E + 23 = 0x1D465. Characters without a mapping come back unchanged.
char32_t mapLetter(char32_t c, TexVariant v)
{
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool greek = c >= 0x3B1 && c <= 0x3C9;
    switch (v) {
    case TexVariant::normal:
        // Italic h needs its own case: the offset would give 0x1D455, a slot Unicode leaves
        // unassigned because the letter is U+210E.
        if (c == 'h')
            return 0x210E;
        if (upper)
            return 0x1D434 + (c - 'A');
        if (lower)
            return 0x1D44E + (c - 'a');
        // Lower-case Greek keeps its code order, so pi, 0x3C0, gives 0x1D6FC + 15 = 0x1D70B. Greek
        // capitals are outside the range and stay as they are.
        if (greek)
            return 0x1D6FC + (c - 0x3B1);
        switch (c) {
        case 0x3F5:
            return 0x1D716;
        case 0x3D1:
            return 0x1D717;
        case 0x3F0:
            return 0x1D718;
        case 0x3D5:
            return 0x1D719;
        case 0x3F1:
            return 0x1D71A;
        case 0x3D6:
            return 0x1D71B;
        default:
            return c;
        }
    case TexVariant::bold:
        if (upper)
            return 0x1D400 + (c - 'A');
        if (lower)
            return 0x1D41A + (c - 'a');
        if (digit)
            return 0x1D7CE + (c - '0');
        return c;
    case TexVariant::boldItalic:
        if (upper)
            return 0x1D468 + (c - 'A');
        if (lower)
            return 0x1D482 + (c - 'a');
        if (greek)
            return 0x1D736 + (c - 0x3B1);
        // Unicode has no bold italic digits, so the upright bold ones are used.
        if (digit)
            return 0x1D7CE + (c - '0');
        return c;
    case TexVariant::blackboard:
        if (upper) {
            // These seven capitals live among the letterlike symbols and their slots in the block
            // are unassigned: the offset would send C to 0x1D53A, which is no character. The
            // calligraphic and fraktur cases below fill such gaps too.
            switch (c) {
            case 'C':
                return 0x2102;
            case 'H':
                return 0x210D;
            case 'N':
                return 0x2115;
            case 'P':
                return 0x2119;
            case 'Q':
                return 0x211A;
            case 'R':
                return 0x211D;
            case 'Z':
                return 0x2124;
            default:
                return 0x1D538 + (c - 'A');
            }
        }
        if (lower)
            return 0x1D552 + (c - 'a');
        if (digit)
            return 0x1D7D8 + (c - '0');
        return c;
    case TexVariant::calligraphic:
        if (upper) {
            switch (c) {
            case 'B':
                return 0x212C;
            case 'E':
                return 0x2130;
            case 'F':
                return 0x2131;
            case 'H':
                return 0x210B;
            case 'I':
                return 0x2110;
            case 'L':
                return 0x2112;
            case 'M':
                return 0x2133;
            case 'R':
                return 0x211B;
            default:
                return 0x1D49C + (c - 'A');
            }
        }
        if (lower) {
            switch (c) {
            case 'e':
                return 0x212F;
            case 'g':
                return 0x210A;
            case 'o':
                return 0x2134;
            default:
                return 0x1D4B6 + (c - 'a');
            }
        }
        return c;
    case TexVariant::fraktur:
        if (upper) {
            switch (c) {
            case 'C':
                return 0x212D;
            case 'H':
                return 0x210C;
            case 'I':
                return 0x2111;
            case 'R':
                return 0x211C;
            case 'Z':
                return 0x2128;
            default:
                return 0x1D504 + (c - 'A');
            }
        }
        if (lower)
            return 0x1D51E + (c - 'a');
        return c;
    case TexVariant::sans:
        if (upper)
            return 0x1D5A0 + (c - 'A');
        if (lower)
            return 0x1D5BA + (c - 'a');
        if (digit)
            return 0x1D7E2 + (c - '0');
        return c;
    case TexVariant::mono:
        if (upper)
            return 0x1D670 + (c - 'A');
        if (lower)
            return 0x1D68A + (c - 'a');
        if (digit)
            return 0x1D7F6 + (c - '0');
        return c;
    case TexVariant::roman:
    case TexVariant::text:
        return c;
    }
    return c;
}

} // namespace

const TexFonts::Face& TexFonts::math(qreal px)
{
    // shared_ptr keeps each Face at a fixed address when the hash grows, and nothing is removed,
    // so returned references stay valid.
    static QHash<quint64, std::shared_ptr<Face>> cache;
    const quint64 key = sizeKey(px);
    auto it = cache.find(key);
    if (it == cache.end()) {
        QFont font;
        font.setFamilies(mathFamilies());
        it = cache.insert(key, std::shared_ptr<Face>(makeFace(font, px, key)));
    }
    return **it;
}

const TexFonts::Face& TexFonts::text(qreal px, const QStringList& families, int weight, bool italic)
{
    static QHash<quint64, std::shared_ptr<Face>> cache;
    // Bit 62 sets these keys apart from those of math(), which stay within 20 bits. measure()
    // caches by key and string alone and would otherwise mix up extents of the two kinds.
    const quint64 key = (quint64(qHash(families.join(QLatin1Char(','))) & 0xFFFFFFF) << 24)
        ^ (sizeKey(px) << 4) ^ (quint64(weight / 100) << 1) ^ quint64(italic) ^ (quint64(1) << 62);
    auto it = cache.find(key);
    if (it == cache.end()) {
        QFont font;
        QStringList list = families;
        if (!list.contains(QStringLiteral("Noto Sans CJK SC")))
            list.append(QStringLiteral("Noto Sans CJK SC"));
        font.setFamilies(list);
        font.setWeight(QFont::Weight(weight));
        font.setItalic(italic);
        it = cache.insert(key, std::shared_ptr<Face>(makeFace(font, px, key)));
    }
    return **it;
}

TexFonts::Extent TexFonts::measure(const Face& face, const QString& text)
{
    struct Key {
        quint64 face;
        QString text;
        bool operator==(const Key& o) const { return face == o.face && text == o.text; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            return qHash(k.text) ^ size_t(k.face * 0x9E3779B97F4A7C15ULL);
        }
    };
    static std::unordered_map<Key, Extent, KeyHash> cache;
    Key key { face.key, text };
    const auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    Extent e;
    e.advance = face.metrics.horizontalAdvance(text);
    // The rectangle is relative to the baseline with y downwards. Ink from -7 to 2 gives ascent 7
    // and descent 2; ink ending at 9.5 with an advance of 9 gives italic 0.5.
    const QRectF ink = face.metrics.boundingRect(text);
    e.ascent = std::max<qreal>(0, -ink.top());
    e.descent = std::max<qreal>(0, ink.bottom());
    e.italic = std::max<qreal>(0, ink.right() - e.advance);
    // The cache is emptied whole once it is too large; extents are returned by value, so earlier
    // callers lose nothing.
    if (cache.size() > 20000)
        cache.clear();
    cache.emplace(std::move(key), e);
    return e;
}

QString TexFonts::styled(const QString& text, TexVariant variant)
{
    if (variant == TexVariant::roman || variant == TexVariant::text)
        return text;
    QString out;
    // Going through UCS-4 keeps surrogate pairs together. Many mapped letters lie above 0xFFFF, so
    // the result can hold more QChars than the input: a normal x becomes two.
    for (char32_t c : text.toUcs4()) {
        const char32_t m = mapLetter(c, variant);
        out += QString::fromUcs4(&m, 1);
    }
    return out;
}

void TexFonts::setPixelSizeF(QFont& font, qreal px)
{
    px = std::max<qreal>(px, 1);
    if (std::abs(px - std::round(px)) < 0.01) {
        font.setPixelSize(int(std::lround(px)));
        return;
    }
    // Whole pixels only through setPixelSize; a fractional size goes through points.
    qreal dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    // At 96 dpi, 11.2 px becomes 8.4 points.
    font.setPointSizeF(px * 72.0 / dpi);
}
