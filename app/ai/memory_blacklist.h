#pragma once

#include <QString>
#include <QStringList>

// The user's blocked memory topics: a literal test on normalised text, and a prompt paragraph
// that asks the model to skip anything related in meaning.
class MemoryBlacklist {
public:
    static QString separator() { return QStringLiteral("|||"); }

    // Split at every "|||", pieces trimmed, empty ones dropped; order and duplicates kept.
    static QStringList parse(const QString& raw);
    // Lower case, without white space and the listed punctuation.
    static QString normalize(const QString& text);
    static bool matches(const QString& text, const QStringList& keywords);
    // What a request carries in place of a text that touches a blocked topic.
    static QString placeholder() { return QStringLiteral("[该内容已被用户加入隐私黑名单，不予提供]"); }
    // The text itself, or the placeholder when it touches a blocked topic.
    static QString withheld(const QString& text, const QStringList& keywords);
    // "" for no keywords; otherwise a paragraph that begins and ends with a line feed.
    static QString promptClause(const QStringList& keywords);
};
