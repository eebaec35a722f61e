#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The string under `key` at the top level of a JSON object text, found by one pass over the text
// that keeps nothing of it: cheaper than any parse, so that who sent a text can be known before
// the text is read. Gives the string as written (escapes left in), the last one when the key
// repeats (as a parse keeps it); none when the text is no object, or the key is missing there or
// holds no string. Values nested inside the object are passed over, whatever they hold.
//
// Keys are read as a parse reads them (an escaped form of `key` is `key`; a key a parse refuses
// is none), and the pass does the same small work for every byte of the text, whatever its keys
// hold: nothing is parsed, allocated or thrown inside it. `key` is valid UTF-8.
std::optional<QByteArray> jsonTopLevelString(QByteArrayView text, QByteArrayView key);
