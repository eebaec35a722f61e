#pragma once

#include <QString>

// At most `units` UTF-16 code units from the start of the text, one fewer when the cut would
// fall between the two halves of a surrogate pair: a cut never leaves half a character behind.
QString leftWhole(const QString& text, qsizetype units);
