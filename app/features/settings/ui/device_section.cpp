#include "features/settings/ui/device_section.h"

#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/local_identity.h"
#include "features/settings/ui/settings_save_row.h"
#include "providers/settings_providers.h"
#include "ui/button.h"
#include "ui/text_field.h"

#include <QLineEdit>
#include <QPointer>

namespace {

QCoro::Task<bool> storeDeviceName(QPointer<di::ProviderContainer> container, QString name)
{
    auto reading = container->readAsync(settingsRepositoryProvider);
    std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
    auto storing = repository->setDeviceName(name);
    const bool stored = co_await std::move(storing);
    if (container)
        container->invalidate(localIdentityProvider);
    co_return stored;
}

} // namespace

DeviceSection::DeviceSection(di::ProviderContainer* container, QWidget* parent)
    : SettingsSection(ui::Icon::device, QStringLiteral("设备"), parent)
    , container_(container)
{
    setObjectName(QStringLiteral("DeviceSection"));
    field_ = new ui::TextField(QStringLiteral("设备名称（配对时对方可见）"));
    field_->setObjectName(QStringLiteral("DeviceNameField"));
    field_->setLeadingIcon(ui::Icon::device);
    // The other device takes a name of at most this length in the pairing hello.
    field_->lineEdit()->setMaxLength(int(LocalIdentity::kMaxNameLength));
    addChild(field_);

    saveRow_ = new SettingsSaveRow(this);
    addChildLayout(saveRow_);

    connect(saveRow_->button(), &QAbstractButton::clicked, this, [this] { save(); });
    connect(field_, &ui::TextField::submitted, this, [this] { save(); });
    // An import replaces the database first and then the settings read from it.
    container->onInvalidated(databaseProvider, this, [this](const QString&) { replaced_ = true; });
    container->onInvalidated(localIdentityProvider, this, [this](const QString&) {
        if (replaced_)
            load();
    });
    load();
}

ui::Button* DeviceSection::saveButton() const
{
    return saveRow_->button();
}

QCoro::Task<void> DeviceSection::load()
{
    QPointer<DeviceSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    QString name;
    try {
        auto reading = container->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(reading);
        name = identity.deviceName;
    } catch (...) {
        // An unreadable identity leaves the name field empty.
    }
    if (!self)
        co_return;
    // Filled once: a later change of the stored name never overwrites what is being typed,
    // unless the data was replaced as a whole, when the field shows what is now in force.
    if (self->loaded_ && !self->replaced_)
        co_return;
    self->replaced_ = false;
    self->field_->setText(name);
    self->loaded_ = true;
    Q_EMIT self->loadedChanged();
}

QCoro::Task<void> DeviceSection::save()
{
    const QString name = field_->text().trimmed();
    // A name of only blanks is not a name: nothing is stored and nothing is said.
    if (name.isEmpty() || saveRow_->isSaving()) {
        Q_EMIT saveFinished();
        co_return;
    }
    QPointer<DeviceSection> self(this);
    auto saving = saveRow_->finish(storeDeviceName(container_, name), QStringLiteral("设备名称已保存"));
    co_await std::move(saving);
    if (self)
        Q_EMIT self->saveFinished();
}
