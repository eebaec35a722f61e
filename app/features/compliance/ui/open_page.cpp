/*
 * Runs the opener obtained from urlOpenerProvider and treats an exception like a false result; the
 * toast appears only if the calling widget, tracked by QPointer, still exists.
 */
#include "features/compliance/ui/open_page.h"

#include "base/di/provider_container.h"
#include "platform/url_opener.h"
#include "ui/app_toast.h"

#include <QPointer>
#include <QWidget>

void openPage(QWidget* view, di::ProviderContainer* container, const QUrl& url)
{
    QPointer<QWidget> caller(view);
    bool opened = false;
    try {
        const UrlOpener open = container->read(urlOpenerProvider);
        opened = open(url);
    } catch (...) {
        opened = false;
    }
    if (!opened && caller)
        showAppToast(caller, QStringLiteral("无法打开页面，请稍后重试"), std::chrono::seconds(5), true);
}
