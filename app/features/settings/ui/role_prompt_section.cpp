/*
 * Edits the global role prompt in a text area with a clear and a save button. load() fills the
 * field from the provider, and save() passes a storing coroutine to the save row, which runs it
 * with a success message. Two flags protect the text being typed: after the first fill, a load may
 * overwrite the field only if the database was replaced in the meantime. Saving invalidates the
 * prompt without replacing the database, so it leaves the field alone.
 */
#include "features/settings/ui/role_prompt_section.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "features/settings/ui/settings_save_row.h"
#include "providers/settings_providers.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/text_area.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>

namespace {

// Takes the container and the prompt by value so they last across the waits. An exception from the
// repository passes on to whoever awaits the task.
QCoro::Task<bool> storeGlobalRolePrompt(QPointer<di::ProviderContainer> container, QString prompt)
{
    auto reading = container->readAsync(settingsRepositoryProvider);
    std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
    auto storing = repository->setGlobalRolePrompt(prompt);
    const bool stored = co_await std::move(storing);
    // Runs after the write, so the next read sees the new prompt, and also when the result is
    // false.
    if (container)
        container->invalidate(globalRolePromptProvider);
    co_return stored;
}

} // namespace

RolePromptSection::RolePromptSection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::person, QStringLiteral("默认角色提示词"), parent)
    , container_(container)
{
    setObjectName(QStringLiteral("RolePromptSection"));
    field_ = new ui::TextArea(QStringLiteral("全局 System Prompt"));
    field_->setObjectName(QStringLiteral("GlobalRolePromptField"));
    field_->setPlaceholder(QStringLiteral("例如：你是我的鲸鱼伙伴，说话简短温柔，记得我们聊过的事"));
    field_->setLineRange(2, 4);
    addChild(field_);

    auto* note = new ui::Label(QStringLiteral("所有没有单独设置角色提示词的会话都会使用这段设定。在某个会话的"
                                              "\"会话设置\"里填写提示词，可以只覆盖那一个会话。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary);
    addChild(note);

    clear_ = new ui::Button(QStringLiteral("清空"), ui::Button::Kind::text);
    saveRow_ = new SettingsSaveRow(this, clear_);
    addChildLayout(saveRow_);

    connect(clear_, &QAbstractButton::clicked, this, &RolePromptSection::clear);
    connect(saveRow_->button(), &QAbstractButton::clicked, this, [this] { save(); });
    // Ctrl+Enter in the field saves, as the button does.
    connect(field_, &ui::TextArea::submitted, this, [this] {
        // The shortcut obeys the button's state, so it does nothing while the button is disabled.
        if (saveRow_->button()->isEnabled())
            save();
    });
    // An import replaces the database first and then the settings read from it.
    container->onInvalidated(databaseProvider, this, [this](const QString&) { replaced_ = true; });
    // After a save `replaced_` is false and nothing is read. After an import the database handler
    // has set it, so this one loads; with the two invalidations in reverse order the new prompt
    // would not be picked up.
    container->onInvalidated(globalRolePromptProvider, this, [this](const QString&) {
        if (replaced_)
            load();
    });
    load();
}

ui::Button* RolePromptSection::saveButton() const
{
    return saveRow_->button();
}

QCoro::Task<void> RolePromptSection::load()
{
    QPointer<RolePromptSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    QString prompt;
    try {
        auto reading = container->readAsync(globalRolePromptProvider);
        prompt = co_await std::move(reading);
    } catch (...) {
        // An unreadable prompt leaves the field empty.
    }
    if (!self)
        co_return;
    // Filled once: a later change of the stored prompt never overwrites what is being typed,
    // unless the data was replaced as a whole, when the field shows what is now in force.
    if (self->loaded_ && !self->replaced_)
        co_return;
    // Reset here so that the replacement counts once; otherwise the next save would reload the
    // field over newer typing.
    self->replaced_ = false;
    self->field_->setText(prompt);
    self->loaded_ = true;
    Q_EMIT self->loadedChanged();
}

void RolePromptSection::clear()
{
    // Only a widget inside this section loses the focus; one elsewhere keeps it.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    // Empties the field only. The stored prompt stays in force until it is saved.
    field_->setText(QString());
}

QCoro::Task<void> RolePromptSection::save()
{
    // A save already running wins; this call ends without emitting saveFinished().
    if (saveRow_->isSaving())
        co_return;
    QPointer<RolePromptSection> self(this);
    // Read before the wait, so text typed during the save is not part of it. Blanks at both ends
    // are dropped from what is stored but stay in the field; a prompt of blanks alone is stored as
    // empty.
    const QString prompt = field_->text().trimmed();
    auto saving = saveRow_->finish(storeGlobalRolePrompt(container_, prompt),
        QStringLiteral("默认角色提示词已保存，未单独设置的会话立即生效"));
    co_await std::move(saving);
    // Marks the end of the attempt and carries no result.
    if (self)
        Q_EMIT self->saveFinished();
}
