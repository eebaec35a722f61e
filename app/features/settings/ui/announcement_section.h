#pragma once

#include "features/settings/ui/settings_section.h"

namespace di {
class ProviderContainer;
}

// The block "公告" at the top of the global settings: the row that opens the announcement.
class AnnouncementSection : public SettingsSection {
    Q_OBJECT
public:
    explicit AnnouncementSection(di::ProviderContainer* container, QWidget* parent = nullptr);
};
