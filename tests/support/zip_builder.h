#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// ZIP archives built with libzip for the importers' tests, including ones they must refuse.
struct ZipItem {
    QString name;
    QByteArray data;
    bool symlink = false;
};

QByteArray buildZip(const QList<ZipItem>& items);

// Rewrites the inflated size that the local and central headers of the named entry declare.
void forgeDeclaredSize(QByteArray& zip, const QByteArray& entryName, quint32 size);
// Marks every entry as encrypted (general-purpose flag bit 0).
void forgeEncrypted(QByteArray& zip);
// Replaces bytes inside every stored name (local and central headers), keeping the length.
void forgeNameBytes(QByteArray& zip, const QByteArray& from, const QByteArray& to);
