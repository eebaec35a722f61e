#pragma once

#include "core/platform_compliance_config.h"

class SettingsRepository;

// Throws StateError asking for consent when the configured AI service (the official one or a
// custom endpoint) may not receive the user's data. Every send checks it before anything leaves.
void ensureAiAuthorized(const SettingsRepository& repository, const PlatformComplianceConfig& compliance);
