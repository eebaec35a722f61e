#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// Hands out the ids of one parse so that no two messages share one: an id met again gets "#1",
// "#2", … (the first of these still free). The first message with an id keeps it, and the same
// file read again numbers its repeats the same way, so a second import still adds nothing.
//   UniqueIds ids;
//   message.id = ids.take(derivedId);
class UniqueIds {
public:
    // `id`, or the numbered form of it when it was taken before.
    QString take(const QString& id);

private:
    QSet<QString> taken_;
    // The next number to try for an id that repeats.
    QHash<QString, int> next_;
};
