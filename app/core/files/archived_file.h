#pragma once

#include <QDateTime>
#include <QString>

// One file kept in a conversation's archive folder.
struct ArchivedFile {
    QString name;
    QString path;
    qint64 size = 0;
    QDateTime modified;
};
