#pragma once

#include "base/di/provider.h"

#include <QString>

// The privacy policy as the privacy page shows it: the main text and, in an edition with cloud
// sync, a line break and the cloud addendum. Loaded once.
extern const di::AsyncProvider<QString> privacyTextProvider;
