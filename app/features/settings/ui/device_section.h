#pragma once

#include "features/settings/ui/settings_section.h"

#include <QCoro/QCoroTask>

namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class TextField;
} // namespace ui
class SettingsSaveRow;

// The block "设备" of the global settings: this device's name, which paired devices see. The
// field is filled from the stored identity, and again when an import stores another; only "保存"
// writes, and a name of only blanks is ignored.
class DeviceSection : public SettingsSection {
    Q_OBJECT
public:
    explicit DeviceSection(di::ProviderContainer* container, QWidget* parent = nullptr);

    QCoro::Task<void> save();

    bool isLoaded() const { return loaded_; }
    ui::TextField* field() const { return field_; }
    ui::Button* saveButton() const;

Q_SIGNALS:
    void loadedChanged();
    // A save has ended, also one that did nothing.
    void saveFinished();

private:
    QCoro::Task<void> load();

    di::ProviderContainer* container_;
    bool loaded_ = false;
    // The data was replaced (an import or a restore): the next read fills the field again.
    bool replaced_ = false;
    ui::TextField* field_;
    SettingsSaveRow* saveRow_;
};
