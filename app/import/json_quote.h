#pragma once

#include <QByteArray>

#include <string_view>

// Appends `utf8` as a JSON string literal: quotes, backslashes and control characters escaped,
// everything else (including multi-byte UTF-8) copied as it is.
void appendJsonQuoted(QByteArray& out, std::string_view utf8);
