/*
 * Measures how well text stands out in a rendered picture. contrastIn() counts the colours of an
 * area, takes the most frequent as background, and compares the luminance() of every colour found
 * with it.
 */
#include "support/contrast.h"

#include <QHash>

#include <algorithm>
#include <cmath>

double luminance(QRgb rgb)
{
    // Undoes the sRGB curve: values up to 10 (10 / 255 = 0.0392) take the linear branch, 11 and
    // above the power.
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrastIn(const QImage& picture, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    // QRect's bottom() and right() lie inside the rectangle, hence <=. Setting the alpha bits
    // makes pixels that differ only in alpha count as one colour.
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    // Without a pixel there is no first key to read below.
    if (counts.isEmpty())
        return 21;
    QRgb background = counts.begin().key();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    const double under = luminance(background);
    double best = 1;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const double ink = luminance(it.key());
        // The lighter colour goes on top, so the ratio is at least 1: white on black gives (1 +
        // 0.05) / (0 + 0.05) = 21.
        best = std::max(best, (std::max(ink, under) + 0.05) / (std::min(ink, under) + 0.05));
    }
    return best;
}
