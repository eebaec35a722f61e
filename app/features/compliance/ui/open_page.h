#pragma once

#include <QUrl>

class QWidget;
namespace di {
class ProviderContainer;
}

// Opens a web page or a mail address in the system's browser or mail program. When that fails
// the user is told "无法打开页面，请稍后重试" (while `view` is still shown).
void openPage(QWidget* view, di::ProviderContainer* container, const QUrl& url);
