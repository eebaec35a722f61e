#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// ZIP archives built for tests with libzip, including ones the app must refuse.
struct ZipItem {
    QString name;
    QByteArray data;
    bool symlink = false;
};

QByteArray makeZip(const QList<ZipItem>& items);

// Rewrites the inflated size that the (single) entry's local and central headers declare.
void forgeDeclaredSize(QByteArray& zip, quint32 size);
