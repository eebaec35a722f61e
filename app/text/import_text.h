#pragma once

#include <QString>

#include <string_view>

// Text rules shared by the importers. Exports come from tools whose notion of "white space"
// is wider than Qt's, so trimming and splitting use these sets rather than QChar::isSpace.

// The characters that trimming removes: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF.
bool isTrimSpace(char32_t c);
// White space as a JavaScript-style "\s" knows it: the set above without U+0085.
bool isPatternSpace(char32_t c);

// Both ends trimmed of isTrimSpace characters.
QString trimText(const QString& text);
// Only the start trimmed.
QString trimTextStart(const QString& text);
// The same for UTF-8 text (a view into `text`).
std::string_view trimUtf8(std::string_view text);
std::string_view trimUtf8Start(std::string_view text);

// The code point of the UTF-8 sequence at `pos` and its length in bytes; a malformed byte
// reads as itself with length 1.
char32_t decodeUtf8At(std::string_view text, size_t pos, int* length);
// The code point that ends just before `end` and its length in bytes.
char32_t decodeUtf8Before(std::string_view text, size_t end, int* length);
