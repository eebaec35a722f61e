#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// Pictures from local files (avatars, attachment thumbnails) decoded once at the size shown
// and kept in Qt's pixmap cache. A missing or unreadable file gives a null pixmap: the caller
// shows its placeholder.
namespace ImageCache {

// The file scaled to cover `size` (cropped to it); `fit` contain keeps the whole picture. The
// path comes from stored data, so only a file that StoredFilePath allows is read; any other
// gives a null pixmap without the path being looked up.
QPixmap load(const QString& path, QSize size, bool cover, qreal devicePixelRatio);

// A picture of the app's own resources (":/assets/..."), scaled as load() scales.
QPixmap loadAsset(const QString& resourcePath, QSize size, bool cover, qreal devicePixelRatio);

} // namespace ImageCache
