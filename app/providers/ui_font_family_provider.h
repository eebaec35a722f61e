#pragma once

#include "base/di/provider.h"

#include <QString>

#include <optional>

// The interface font's family as stored ("custom_…"), or none for the platform default.
extern const di::AsyncProvider<std::optional<QString>> uiFontFamilyProvider;
