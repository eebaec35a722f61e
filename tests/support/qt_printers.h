/*
 * Overloads that GoogleTest finds by argument type when it prints a failed comparison.
 */
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

// Readable GoogleTest failure output for common Qt values.
inline void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList& value, std::ostream* os)
{
    *os << '[';
    // No separator precedes the first item: two items print as ["a", "b"], an empty list as [].
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", " : "") << '"' << value[i].toStdString() << '"';
    *os << ']';
}

inline void PrintTo(const QDateTime& value, std::ostream* os)
{
    *os << value.toString(Qt::ISODateWithMs).toStdString();
}
