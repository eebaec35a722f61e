#pragma once

#include "features/settings/ui/settings_section.h"

namespace di {
class ProviderContainer;
}

// The last block of the global settings, "关于与隐私": the way to the privacy page and a row
// naming the app.
class AboutPrivacySection : public SettingsSection {
    Q_OBJECT
public:
    explicit AboutPrivacySection(di::ProviderContainer* container, QWidget* parent = nullptr);
};
