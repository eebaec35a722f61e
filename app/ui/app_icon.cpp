/*
 * Draws icons from SVG resources, tinted to a colour given at draw time. An icon's name leads to
 * its file, whose text is read once and cached; renderer() puts the colour into a copy of that
 * text and caches the parsed result per icon and colour. Pixmaps and the QIcon engine both draw
 * through paintIcon(). The two caches grow with the icons and colours in use and drop nothing.
 */
#include "ui/app_icon.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

namespace ui {

namespace {

struct Entry {
    Icon icon;
    const char* name;
};

// Enum order; each name is a file under :/morrowick/icons.
constexpr Entry kIcons[] = {
    { Icon::info, "info" },
    { Icon::error, "error" },
    { Icon::warning, "warning" },
    { Icon::success, "success" },
    { Icon::check, "check" },
    { Icon::close, "close" },
    { Icon::add, "add" },
    { Icon::remove, "remove" },
    { Icon::chevronDown, "chevron_down" },
    { Icon::chevronUp, "chevron_up" },
    { Icon::chevronLeft, "chevron_left" },
    { Icon::chevronRight, "chevron_right" },
    { Icon::back, "back" },
    { Icon::arrowUp, "arrow_up" },
    { Icon::arrowDown, "arrow_down" },
    { Icon::search, "search" },
    { Icon::settings, "settings" },
    { Icon::tune, "tune" },
    { Icon::cloud, "cloud" },
    { Icon::sync, "sync" },
    { Icon::refresh, "refresh" },
    { Icon::link, "link" },
    { Icon::linkOff, "link_off" },
    { Icon::pin, "pin" },
    { Icon::pinFilled, "pin_filled" },
    { Icon::anchor, "anchor" },
    { Icon::edit, "edit" },
    { Icon::deleteItem, "delete" },
    { Icon::copy, "copy" },
    { Icon::download, "download" },
    { Icon::upload, "upload" },
    { Icon::importData, "import_data" },
    { Icon::exportData, "export_data" },
    { Icon::save, "save" },
    { Icon::compress, "compress" },
    { Icon::expand, "expand" },
    { Icon::undo, "undo" },
    { Icon::key, "key" },
    { Icon::keyOff, "key_off" },
    { Icon::lock, "lock" },
    { Icon::lockOpen, "lock_open" },
    { Icon::more, "more" },
    { Icon::moreVertical, "more_vertical" },
    { Icon::chat, "chat" },
    { Icon::send, "send" },
    { Icon::stop, "stop" },
    { Icon::merge, "merge" },
    { Icon::pause, "pause" },
    { Icon::image, "image" },
    { Icon::file, "file" },
    { Icon::attach, "attach" },
    { Icon::folder, "folder" },
    { Icon::folderOpen, "folder_open" },
    { Icon::sweep, "sweep" },
    { Icon::person, "person" },
    { Icon::personAdd, "person_add" },
    { Icon::group, "group" },
    { Icon::thinking, "thinking" },
    { Icon::web, "web" },
    { Icon::sparkle, "sparkle" },
    { Icon::memory, "memory" },
    { Icon::sun, "sun" },
    { Icon::moon, "moon" },
    { Icon::palette, "palette" },
    { Icon::font, "font" },
    { Icon::device, "device" },
    { Icon::shield, "shield" },
    { Icon::announcement, "announcement" },
    { Icon::history, "history" },
    { Icon::clock, "clock" },
    { Icon::openExternal, "open_external" },
    { Icon::visible, "visible" },
    { Icon::hidden, "hidden" },
    { Icon::tag, "tag" },
    { Icon::heart, "heart" },
    { Icon::book, "book" },
    { Icon::database, "database" },
    { Icon::gavel, "gavel" },
    { Icon::support, "support" },
    { Icon::select, "select" },
};

// The reference points into the hash, so a later call that inserts another icon can invalidate it;
// use it at once or copy it, as renderer() does.
const QByteArray& svgSource(Icon icon)
{
    static QHash<int, QByteArray> sources;
    auto it = sources.find(int(icon));
    if (it == sources.end()) {
        QFile file(QStringLiteral(":/morrowick/icons/%1.svg").arg(iconName(icon)));
        QByteArray data;
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        // A file that can't be opened is stored as an empty array, so later calls don't try it
        // again.
        it = sources.insert(int(icon), data);
    }
    return *it;
}

QSvgRenderer* renderer(Icon icon, const QColor& color)
{
    // One renderer per icon and colour: the set of colours in use is small (palette roles).
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    // The alpha belongs in the key because it changes the SVG text: opaque red for Icon::check
    // gives "4/#ffff0000".
    const QString key = QString::number(int(icon)) + QLatin1Char('/') + color.name(QColor::HexArgb);
    auto it = cache.find(key);
    if (it == cache.end()) {
        // A copy, so the replacements below leave the cached text with its "currentColor" marks
        // for the next colour.
        QByteArray source = svgSource(icon);
        source.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
        if (color.alpha() < 255) {
            // The colour goes in without its alpha, so the transparency is set on the root
            // element: alpha 102 becomes opacity="0.400".
            source.replace("<svg ",
                QByteArrayLiteral("<svg opacity=\"") + QByteArray::number(color.alphaF(), 'f', 3)
                    + QByteArrayLiteral("\" "));
        }
        it = cache.insert(key, std::make_shared<QSvgRenderer>(source));
    }
    return it->get();
}

class KitIconEngine : public QIconEngine {
public:
    KitIconEngine(Icon icon, ColorRole role)
        : icon_(icon)
        , role_(role)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // Modes other than Disabled and Selected, so Normal and Active, keep the role's plain
        // colour.
        QColor c = color(role_);
        if (mode == QIcon::Disabled)
            c = withAlpha(c, 0.4);
        else if (mode == QIcon::Selected)
            c = color(ColorRole::onPrimary);
        paintIcon(*painter, icon_, rect, c);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pm(size * scale);
        // A new QPixmap holds undefined pixels, so it must be cleared before the icon is drawn
        // over it.
        pm.fill(Qt::transparent);
        pm.setDevicePixelRatio(scale);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // QIcon calls this when it has to detach a shared icon; the caller owns the copy.
    QIconEngine* clone() const override { return new KitIconEngine(icon_, role_); }
    QString key() const override { return QStringLiteral("morrowick.kit"); }

private:
    Icon icon_;
    ColorRole role_;
};

} // namespace

QString iconName(Icon icon)
{
    // The search compares values, not positions, so the table may differ from the enum's order:
    // `merge` follows `stop` here but `select` in the enum. An icon without an entry gives a null
    // string.
    for (const Entry& e : kIcons) {
        if (e.icon == icon)
            return QString::fromLatin1(e.name);
    }
    return {};
}

void paintIcon(QPainter& painter, Icon icon, const QRectF& rect, const QColor& color)
{
    // The saved state keeps the two render hints from leaking into the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer(icon, color)->render(&painter, rect);
    painter.restore();
}

QIcon makeIcon(Icon icon, ColorRole role)
{
    // QIcon takes ownership of the engine.
    return QIcon(new KitIconEngine(icon, role));
}

QPixmap iconPixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio)
{
    // Size 20 at ratio 1.5 gives 30 x 30 device pixels, while the painter still draws in 20 x 20
    // logical units.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&pm);
    paintIcon(p, icon, QRectF(0, 0, size, size), color);
    return pm;
}

} // namespace ui
