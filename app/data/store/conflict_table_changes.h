#pragma once

#include <QObject>

class Database;

// Changes to the message conflict table made outside the message store (a conversation's
// delete takes its conflicts along). Every message store on the same database hears them and
// tells its conflict watches, so no banner keeps showing conflicts that are gone.
class ConflictTableChanges : public QObject {
    Q_OBJECT
public:
    static ConflictTableChanges& instance();

    void announce(const Database* db) { Q_EMIT changed(db); }

Q_SIGNALS:
    void changed(const Database* db);

private:
    ConflictTableChanges() = default;
};
