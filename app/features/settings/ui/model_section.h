#pragma once

#include "features/settings/ui/settings_section.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace di {
class ProviderContainer;
}
namespace ui {
class Label;
class LinearProgress;
} // namespace ui
class ModelPickerField;

// The block "默认模型" of the global settings: the model every conversation uses unless its own
// settings name another, picked from the models the configured service offers. A pick is stored
// at once and the AI client is rebuilt for the next request.
class ModelSection : public SettingsSection {
    Q_OBJECT
public:
    explicit ModelSection(di::ProviderContainer* container, QWidget* parent = nullptr);

    // Stores `modelId` as the default model and says so in a toast.
    QCoro::Task<void> select(QString modelId);

    // The model list and the default model have been read at least once.
    bool isLoaded() const { return loaded_; }
    ModelPickerField* field() const { return field_; }
    ui::LinearProgress* progress() const { return progress_; }
    ui::Label* errorLabel() const { return error_; }
    ui::Label* hint() const { return hint_; }

Q_SIGNALS:
    void loadedChanged();
    void selectFinished();

private:
    QCoro::Task<void> load();

    di::ProviderContainer* container_;
    bool loaded_ = false;
    int generation_ = 0;
    ui::LinearProgress* progress_;
    ui::Label* error_;
    ModelPickerField* field_;
    ui::Label* hint_;
};
