#pragma once

#include "features/settings/ui/settings_section.h"

#include <QCoro/QCoroTask>

namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class TextArea;
} // namespace ui
class SettingsSaveRow;

// The block "默认角色提示词" of the global settings: the system prompt of every conversation
// that has none of its own. The field is filled from the stored prompt, and again when an import
// stores another; only "保存" writes.
class RolePromptSection : public SettingsSection {
    Q_OBJECT
public:
    explicit RolePromptSection(di::ProviderContainer* container, QWidget* parent = nullptr);

    // Empties the field; nothing is stored until "保存".
    void clear();
    // Stores the field's text, trimmed (an empty field removes the global prompt).
    QCoro::Task<void> save();

    bool isLoaded() const { return loaded_; }
    ui::TextArea* field() const { return field_; }
    ui::Button* clearButton() const { return clear_; }
    ui::Button* saveButton() const;

Q_SIGNALS:
    void loadedChanged();
    void saveFinished();

private:
    QCoro::Task<void> load();

    di::ProviderContainer* container_;
    bool loaded_ = false;
    // The data was replaced (an import or a restore): the next read fills the field again.
    bool replaced_ = false;
    ui::TextArea* field_;
    ui::Button* clear_;
    SettingsSaveRow* saveRow_;
};
