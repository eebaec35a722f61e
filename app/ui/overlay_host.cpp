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
            return w;
    }
    return context->window();
}

} // namespace ui
