/*
 * Supplies the default-constructed configuration; the provider hands out a copy, so overriding it
 * leaves current() unchanged.
 */
#include "core/platform_compliance_config.h"

#include "base/di/provider_container.h"

const PlatformComplianceConfig& PlatformComplianceConfig::current()
{
    static const PlatformComplianceConfig config;
    return config;
}

const di::Provider<PlatformComplianceConfig> platformComplianceProvider(
    "platformComplianceProvider", [](di::Ref) { return PlatformComplianceConfig::current(); });
