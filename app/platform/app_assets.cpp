/*
 * Maps asset names to compiled-in resources and reads their text, throwing when a file cannot be
 * opened or the decoder reports an error.
 */
#include "platform/app_assets.h"

#include <QFile>
#include <QStringDecoder>

QString assetResourcePath(const QString& name)
{
    QString relative = name;
    // Both "/a/b.md" and "a/b.md" must give the same path, ":/a/b.md".
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return QStringLiteral(":/") + relative;
}

QString loadAssetText(const QString& name)
{
    QFile file(assetResourcePath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw AssetLoadError("asset not found: " + name.toStdString());
    const QByteArray bytes = file.readAll();
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    if (decode.hasError())
        throw AssetLoadError("asset is not UTF-8: " + name.toStdString());
    return text;
}
