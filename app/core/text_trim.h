#pragma once

#include <QChar>
#include <QString>

// Trimming as users' texts expect it: besides ASCII white space also the Unicode spaces
// (U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and the
// byte-order mark U+FEFF. QString::trimmed() knows only some of these.
bool isTrimSpace(char16_t c);
QString trimText(const QString& text);
