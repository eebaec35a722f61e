#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// Pictures from local files (avatars, attachment thumbnails) decoded once at the size shown
// and kept in Qt's pixmap cache. A missing or unreadable file gives a null pixmap: the caller
// shows its placeholder.
namespace ImageCache {

// The file scaled to cover `size` (cropped to it); `fit` contain keeps the whole picture.
QPixmap load(const QString& path, QSize size, bool cover, qreal devicePixelRatio);

} // namespace ImageCache
