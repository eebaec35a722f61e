/*
 * Derives repeatable ids and counters from the text alone, without seed or clock.
 */
#include "import/import_hashes.h"

#include <QCryptographicHash>

QString importStableHash(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

int importCounter(const QString& text)
{
    // Unsigned, so that the sums and shifts wrap at 32 bits instead of overflowing.
    quint32 h = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text.at(i).unicode();
        // A surrogate pair is one code point.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        h += quint32(c);
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    h &= (1u << 30) - 1;
    if (h == 0)
        h = 1;
    // A hash of 999 gives 1000, and one of 1000 gives 1.
    return int(h % 1000) + 1;
}
