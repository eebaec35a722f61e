#include "platform/url_opener.h"

#include "base/di/provider_container.h"

#include <QDesktopServices>

const di::Provider<UrlOpener> urlOpenerProvider("urlOpenerProvider", [](di::Ref) -> UrlOpener {
    return [](const QUrl& url) {
        // Only pages and mail: anything else could start a program or open a local file.
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("https") && scheme != QLatin1String("http")
            && scheme != QLatin1String("mailto"))
            return false;
        return QDesktopServices::openUrl(url);
    };
});
