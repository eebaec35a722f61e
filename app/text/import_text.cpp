/*
 * Classifies white space by fixed sets of code points and trims with them, for QString and for
 * UTF-8 views. The UTF-8 trims decode one code point at a time, forward from the start and
 * backward from the end. They return views into the caller's bytes, which must outlive the result.
 */
#include "text/import_text.h"

bool isPatternSpace(char32_t c)
{
    switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool isTrimSpace(char32_t c)
{
    return c == 0x0085 || isPatternSpace(c);
}

QString trimText(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // None of the trimmed characters lies outside the basic plane, so UTF-16 units suffice.
    while (begin < end && isTrimSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isTrimSpace(text.at(end - 1).unicode()))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

QString trimTextStart(const QString& text)
{
    qsizetype begin = 0;
    while (begin < text.size() && isTrimSpace(text.at(begin).unicode()))
        ++begin;
    return begin == 0 ? text : text.mid(begin);
}

// Needs pos < text.size(), as the lead byte is read unchecked.
char32_t decodeUtf8At(std::string_view text, size_t pos, int* length)
{
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    int need = 0;
    char32_t c = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
    }
    *length = 1;
    // Also catches a sequence cut off by the end of the text: for a final E3 80, need is 2 and pos
    // + 2 equals the size, so E3 is returned alone.
    if (need == 0 || pos + need >= text.size())
        return lead;
    for (int i = 1; i <= need; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80)
            return lead;
        // Each continuation byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000.
        c = (c << 6) | (next & 0x3F);
    }
    *length = need + 1;
    return c;
}

// Needs end > 0, or end - 1 wraps around.
char32_t decodeUtf8Before(std::string_view text, size_t end, int* length)
{
    size_t start = end - 1;
    // Step back over at most three continuation bytes to the lead byte.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    int len = 0;
    const char32_t c = decodeUtf8At(text, start, &len);
    // The sequence must finish exactly at `end`. For "a" followed by a stray 80, the step back
    // lands on "a", whose length 1 stops short, so 80 is reported by itself.
    if (start + len != end) {
        *length = 1;
        return static_cast<unsigned char>(text[end - 1]);
    }
    *length = len;
    return c;
}

std::string_view trimUtf8Start(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        int len = 0;
        const char32_t c = decodeUtf8At(text, begin, &len);
        if (!isTrimSpace(c))
            break;
        begin += len;
    }
    return text.substr(begin);
}

std::string_view trimUtf8(std::string_view text)
{
    // With the start done first, text made up of white space is already empty here and the loop is
    // skipped.
    text = trimUtf8Start(text);
    size_t end = text.size();
    while (end > 0) {
        int len = 0;
        const char32_t c = decodeUtf8Before(text, end, &len);
        if (!isTrimSpace(c))
            break;
        end -= len;
    }
    return text.substr(0, end);
}
