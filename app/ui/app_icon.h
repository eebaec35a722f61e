#pragma once

#include "ui/color_role.h"

#include <QIcon>
#include <QPixmap>

class QPainter;

namespace ui {

// The app's own stroke icons (24-unit grid, 1.8 stroke, round ends), named by meaning.
enum class Icon {
    info,
    error,
    warning,
    success,
    check,
    close,
    add,
    remove,
    chevronDown,
    chevronUp,
    chevronLeft,
    chevronRight,
    back,
    arrowUp,
    arrowDown,
    search,
    settings,
    tune,
    cloud,
    sync,
    refresh,
    link,
    linkOff,
    pin,
    pinFilled,
    anchor,
    edit,
    deleteItem,
    copy,
    download,
    upload,
    importData,
    exportData,
    save,
    compress,
    expand,
    undo,
    key,
    keyOff,
    lock,
    lockOpen,
    more,
    moreVertical,
    chat,
    send,
    stop,
    image,
    file,
    attach,
    folder,
    person,
    personAdd,
    group,
    thinking,
    web,
    sparkle,
    memory,
    sun,
    moon,
    palette,
    font,
    device,
    shield,
    announcement,
    history,
    clock,
    openExternal,
    visible,
    hidden,
    tag,
    heart,
    book,
    database,
    gavel,
    support,
    select,
    merge,
    pause,
    folderOpen,
    sweep,
};

// Draws the icon into `rect` in `color`, sharp at the painter's device pixel ratio.
void paintIcon(QPainter& painter, Icon icon, const QRectF& rect, const QColor& color);

// A QIcon for Qt's own widgets and actions (menus, tool buttons). It reads the colour of
// `role` each time it is drawn, so it follows theme and accent changes by itself; disabled
// and selected states are derived from it.
QIcon makeIcon(Icon icon, ColorRole role = ColorRole::textSecondary);

// A rendered pixmap of `size` logical pixels at `devicePixelRatio`.
QPixmap iconPixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// The resource file name of the icon ("close" for Icon::close), for tests and tools.
QString iconName(Icon icon);

} // namespace ui
