#pragma once

#include "base/di/provider.h"
#include "platform/shared_preferences.h"

// The one preferences store of the process, opened on first use and never rebuilt.
extern const di::AsyncProvider<std::shared_ptr<SharedPreferences>> sharedPrefsProvider;
