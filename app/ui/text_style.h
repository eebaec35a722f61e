#pragma once

#include <QFont>

namespace ui {

// The type scale of the app. Pixel sizes, so text keeps its size at every screen scale.
enum class TextStyle {
    titleLarge, // 20 px semibold: sheet and page titles
    titleMedium, // 16 px semibold: dialog titles, section headers
    titleSmall, // 14 px semibold: card titles, emphasised body
    body, // 14 px: running text, buttons (with medium weight), fields
    bodySmall, // 13 px: secondary lines, subtitles
    caption, // 12 px: hints, counters, time stamps
};

// A font that sets only the size and weight of `style`: given to setFont it keeps the
// family of the parent (the interface font with its CJK fallbacks).
QFont textFont(TextStyle style);
// `base` (a widget's own font) in the size and weight of `style`, for painting.
QFont textFont(const QFont& base, TextStyle style);

} // namespace ui
