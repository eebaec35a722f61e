#pragma once

#include <QStringList>

struct PlatformComplianceConfig;

// The seven highlights of this release, as the announcement numbers them; the texts about
// cloud sync and consent follow the edition.
QStringList announcementHighlightsFor(const PlatformComplianceConfig& config);
