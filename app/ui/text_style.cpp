/*
 * Turns a text style into a pixel size and weight. Both overloads go through shape(), which leaves
 * the font's other properties alone; they differ in the font they start from, a default one with
 * nothing marked as set or the caller's base.
 */
#include "ui/text_style.h"

namespace ui {

namespace {
void shape(QFont& font, TextStyle style)
{
    switch (style) {
    case TextStyle::titleLarge:
        font.setPixelSize(20);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::titleMedium:
        font.setPixelSize(16);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::titleSmall:
        font.setPixelSize(14);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::body:
        font.setPixelSize(14);
        font.setWeight(QFont::Normal);
        break;
    case TextStyle::bodySmall:
        font.setPixelSize(13);
        font.setWeight(QFont::Normal);
        break;
    case TextStyle::caption:
        font.setPixelSize(12);
        font.setWeight(QFont::Normal);
        break;
    }
}
} // namespace

QFont textFont(TextStyle style)
{
    QFont font;
    // A fresh QFont resolves every property; keep only size and weight as our own.
    font.setResolveMask(0);
    // Has to follow the cleared mask: the setters mark size and weight as set, and clearing later
    // would make setFont() inherit those too.
    shape(font, style);
    return font;
}

QFont textFont(const QFont& base, TextStyle style)
{
    QFont font = base;
    shape(font, style);
    return font;
}

} // namespace ui
