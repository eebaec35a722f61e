/*
 * Reads the model list and the stored default, shows both in the picker field and writes a pick
 * back through the settings repository. select() does not touch the field: it stores the id and
 * invalidates the provider, and the invalidation runs load() again, which refreshes the field.
 * Both coroutines watch the section and the container through QPointer, since either may be gone
 * when a wait ends.
 */
#include "features/settings/ui/model_section.h"

#include "ai/model_catalog.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "features/settings/ui/model_picker_field.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "ui/app_toast.h"
#include "ui/label.h"
#include "ui/linear_progress.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

ModelSection::ModelSection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::sparkle, QStringLiteral("默认模型"), parent)
    , container_(container)
{
    setObjectName(QStringLiteral("ModelSection"));
    progress_ = new ui::LinearProgress;
    progress_->setIndeterminate();
    addChild(progress_);

    error_ = new ui::Label(QString(), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    error_->setObjectName(QStringLiteral("ModelListError"));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addChild(error_);

    field_ = new ModelPickerField(
        QStringLiteral("全局默认模型（点此搜索选择）"), [this](const QString& id) { select(id); });
    addChild(field_);

    hint_ = new ui::Label(QString(), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    hint_->setObjectName(QStringLiteral("ModelWindowHint"));
    addChild(hint_);

    error_->hide();
    field_->hide();
    hint_->hide();

    // A change of either the model list or the stored choice reads both again, because the field
    // and the hint depend on the two together.
    for (const di::ProviderBase* provider :
        std::initializer_list<const di::ProviderBase*> { &modelCatalogProvider, &globalModelProvider }) {
        container->onInvalidated(*provider, this, [this](const QString&) { load(); });
    }
    load();
}

QCoro::Task<void> ModelSection::load()
{
    QPointer<ModelSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    // Marks this run as the newest. If load 1 is still waiting when an invalidation starts load 2,
    // the counter stands at 2; load 1 then resumes holding 1, sees the mismatch and leaves the
    // widgets to load 2.
    const int generation = ++generation_;
    // A first read shows the bar; a later one keeps the field until the new list is in.
    if (!loaded_) {
        progress_->show();
        error_->hide();
        field_->hide();
        hint_->hide();
    }
    QList<ModelInfo> models;
    // The error is kept for later because another co_await follows, which C++ forbids inside a
    // catch block, and because an outdated run must not show it.
    std::exception_ptr failure;
    try {
        auto reading = container->readAsync(modelCatalogProvider);
        models = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The container is checked as well, since the next read goes through it.
    if (!self || !container || self->generation_ != generation)
        co_return;
    std::optional<QString> stored;
    try {
        auto reading = container->readAsync(globalModelProvider);
        stored = co_await std::move(reading);
    } catch (...) {
        // No stored choice: the default model is shown as chosen.
    }
    if (!self || self->generation_ != generation)
        co_return;

    self->progress_->hide();
    // Only a failed model list counts as an error; a failed read of the stored choice falls back
    // to the default id below.
    if (failure) {
        self->error_->setText(QStringLiteral("获取模型列表失败：") + errorText(failure));
        self->error_->show();
        self->field_->hide();
        self->hint_->hide();
    } else {
        const QString current = stored.value_or(SettingsRepository::defaultModelId());
        // A stored id the list lacks is passed as the current id with no selected id, so the field
        // marks it as unrecognised instead of dropping it.
        const bool listed = std::any_of(
            models.begin(), models.end(), [&](const ModelInfo& model) { return model.id == current; });
        self->field_->setModels(models, listed ? std::optional<QString>(current) : std::nullopt, current);
        // Rounded to the nearest thousand: a window of 128000 would read 128, one of 32768 would
        // read 33.
        const qint64 fallbackK = std::llround(double(ModelCatalog::defaultContextWindow) / 1000.0);
        self->hint_->setText(QStringLiteral("列表中带窗口值的是已识别模型；未识别的按 ")
            + QString::number(fallbackK) + QStringLiteral("K 保守处理。当前模型窗口 ")
            + ModelCatalog::contextLimitLabel(ModelCatalog::windowFor(current))
            + QStringLiteral("，单会话设置里可单独覆盖。"));
        self->error_->hide();
        self->field_->show();
        self->hint_->show();
    }
    // Set after a failure too, so later reloads leave the error or the field in place while they
    // read instead of bringing back the bar.
    self->loaded_ = true;
    Q_EMIT self->loadedChanged();
}

// `modelId` is taken by value because the coroutine outlives the reference its caller holds.
QCoro::Task<void> ModelSection::select(QString modelId)
{
    QPointer<ModelSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    std::exception_ptr failure;
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        auto storing = repository->setGlobalModel(modelId);
        // The write has to finish before the invalidations, or the reload they trigger could read
        // the old choice.
        co_await std::move(storing);
        if (container) {
            container->invalidate(globalModelProvider);
            // The AI client depends on the default model too, so it is invalidated along with the
            // choice.
            container->invalidate(aiProviderProvider);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A section closed during the write loses only the toast and the signal; the choice is already
    // stored if the write succeeded.
    if (!self)
        co_return;
    if (failure) {
        showAppToast(self, QStringLiteral("保存失败：") + errorText(failure), std::chrono::seconds(5), true);
    } else {
        showAppToast(self,
            QStringLiteral("默认模型已切换为 ") + modelId
                + QStringLiteral(
                    "。注意：换模型后前几次对话会消耗较多余额（上下文缓存要重建），请留意 token 用量。"),
            std::chrono::seconds(5));
    }
    Q_EMIT self->selectFinished();
}
