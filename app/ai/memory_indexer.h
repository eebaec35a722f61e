#pragma once

#include <QString>
#include <QStringList>

// Cheap text tests around memory questions: whether a message asks about the past, and the
// keywords for a literal memory search across conversations.
class MemoryIndexer {
public:
    // True when the lower-cased text holds one of the recall phrases ("记得", "之前", "remember"...).
    static bool looksLikeMemoryQuery(const QString& text);
    // At most 6 keywords, longest first: ASCII words and pieces of Chinese runs, stop words
    // dropped.
    static QStringList extractKeywords(const QString& text);

    static const QStringList& recallPhrases();
    static const QStringList& stopWords();
};
