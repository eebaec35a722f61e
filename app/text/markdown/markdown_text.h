#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// Character rules shared by the block and inline passes. White space means what the model's
// own tooling means by it: every Unicode space separator, the ASCII controls \t \n \v \f \r,
// U+2028/U+2029 and the byte-order mark U+FEFF, which QString::trimmed() would keep.
namespace markdown_text {

inline bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u' ' || (u >= 0x09 && u <= 0x0D))
        return true;
    if (u < 0x80)
        return false;
    return u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029
        || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// A character that ends a line for the "." of a regular expression.
inline bool isLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

inline bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

inline QStringView trimmed(QStringView s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && isSpace(s[from]))
        ++from;
    while (to > from && isSpace(s[to - 1]))
        --to;
    return s.sliced(from, to - from);
}

inline QString trimmedString(QStringView s)
{
    return trimmed(s).toString();
}

} // namespace markdown_text
