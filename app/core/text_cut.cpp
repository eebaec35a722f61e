/*
 * Caps a string's length without leaving half a surrogate pair at the end.
 */
#include "core/text_cut.h"

QString leftWhole(const QString& text, qsizetype units)
{
    if (units <= 0)
        return QString();
    if (units >= text.size())
        return text;
    // Here 0 < units < size, so both reads are in range.
    if (text.at(units - 1).isHighSurrogate() && text.at(units).isLowSurrogate())
        --units;
    return text.left(units);
}
