#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

// WCAG relative luminance of a colour.
double luminance(QRgb rgb);

// How far the strongest ink in `area` stands out from the area's most common colour (what lies
// under the text), as a contrast ratio: 1 is invisible, 21 black on white.
double contrastIn(const QImage& picture, const QRect& area);
