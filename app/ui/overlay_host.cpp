#include "ui/overlay_host.h"

#include "ui/app_toast.h"

#include <QVariant>
#include <QWidget>

namespace ui {

namespace {
const char* const kHost = "morrowickModalHost";
} // namespace

void markOverlayHost(QWidget* host)
{
    if (host)
        host->setProperty(kHost, true);
}

QWidget* overlayHostFor(QWidget* context)
{
    if (!context)
        return nullptr;
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (w->property(kHost).toBool() || AppToast::isToastHost(w))
            return w;
        if (w->isWindow())
            break;
    }
    // A caller beside the root view (the program's window that hosts it) opens on the root's
    // page layer: parented to the window itself, the overlay would lie above the agreement gate.
    QWidget* window = context->window();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->property(kHost).toBool())
            return w;
    }
    return window;
}

} // namespace ui
