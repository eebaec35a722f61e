#pragma once

#include <QString>

// Small text helpers shared by the memory calls (extraction, de-duplication, curation, batches).
namespace memorytext {

// The JSON object inside a model reply: from the first "{" to the last "}", or the trimmed reply
// when there is no such pair (so prose or a fence around the object does not matter).
QString jsonPart(const QString& reply);

// The text for finding repeats: lower case, without white space and ，。、；：！？ and the ASCII
// double quote , . ; : ! ? (the vertical bar stays, unlike the blacklist normalisation).
QString textKey(const QString& text);

// At most `maxChars` code points, an ellipsis marking a cut; `maxChars` <= 0 leaves it alone.
QString clipToChars(const QString& text, int maxChars);

// Estimated cost of a memory model call, written as on screen with three decimals.
QString yuanText(double yuan);

} // namespace memorytext
