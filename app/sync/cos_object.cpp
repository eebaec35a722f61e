/*
 * Reads an object's file name and device folder out of its key.
 */
#include "sync/cos_object.h"

#include <QStringList>

QString CosObject::fileName() const
{
    return key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
}

QString CosObject::deviceTag() const
{
    const QStringList parts = key.split(QLatin1Char('/'));
    // "a/b/phone/x.db" gives "phone".
    if (parts.size() >= 3)
        return parts.at(2);
    return QStringLiteral("未知设备");
}
