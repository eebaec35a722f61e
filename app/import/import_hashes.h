#pragma once

#include <QString>

// Ids and version counters that the importers derive from what they read, so that importing
// the same file again yields the same values and the message store's merge skips it.

// The first 16 characters of the lower-case hexadecimal SHA-256 of the text's UTF-8 bytes.
QString importStableHash(const QString& text);

// 1 to 1000: the text's 30-bit one-at-a-time hash over its code points, modulo 1000, plus 1.
int importCounter(const QString& text);
