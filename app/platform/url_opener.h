#pragma once

#include "base/di/provider.h"

#include <QUrl>

#include <functional>

// Hands a web page or a mail address to the system's browser or mail program. True when a
// program took it. Tests override the provider to see what would have been opened.
using UrlOpener = std::function<bool(const QUrl& url)>;

extern const di::Provider<UrlOpener> urlOpenerProvider;
