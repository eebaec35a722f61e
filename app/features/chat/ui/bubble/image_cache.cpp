/*
 * Loads images from stored files or Qt resources as pixmaps fitted to a requested size. Both entry
 * points check their input and share one decoder, which looks in Qt's global pixmap cache before
 * reading. Empty paths, empty sizes and unreadable images give a null pixmap, which callers must
 * handle; failures are not cached, so the next call tries again.
 */
#include "features/chat/ui/bubble/image_cache.h"

#include "core/files/stored_file_path.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPixmapCache>

namespace {

QPixmap decode(const QString& path, QSize size, bool cover, qreal devicePixelRatio)
{
    if (path.isEmpty() || size.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    // The modification time is part of the key, so a file that was overwritten is decoded anew.
    const QString key = QStringLiteral("chatimg|%1|%2|%3x%4|%5|%6")
                            .arg(path)
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(size.width())
                            .arg(size.height())
                            .arg(cover)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize pixels = size * devicePixelRatio;
    const QSize source = reader.size();
    if (source.isValid()) {
        // Decode at the size shown: a photo of many megapixels never lands whole in memory.
        reader.setScaledSize(
            source.scaled(pixels, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Crops around the centre. For 84x84 at ratio 2, a 4000x3000 photo is read at 224x168 and
    // loses 28 px left and right. The scaling here also serves files whose size was unknown before
    // reading.
    if (cover && image.size() != pixels) {
        image = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        image = image.copy((image.width() - pixels.width()) / 2, (image.height() - pixels.height()) / 2,
            pixels.width(), pixels.height());
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

namespace ImageCache {

QPixmap load(const QString& path, QSize size, bool cover, qreal devicePixelRatio)
{
    if (path.isEmpty() || size.isEmpty())
        return {};
    return decode(StoredFilePath::readable(path), size, cover, devicePixelRatio);
}

QPixmap loadAsset(const QString& resourcePath, QSize size, bool cover, qreal devicePixelRatio)
{
    if (!resourcePath.startsWith(QLatin1String(":/")))
        return {};
    return decode(resourcePath, size, cover, devicePixelRatio);
}

} // namespace ImageCache
