#include "features/settings/ui/device_section.h"

#include "core/di/provider_container.h"
#include "features/settings/data/settings_providers.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/text_field.h"

#include <QHBoxLayout>
#include <QPointer>

#include <chrono>

namespace {

QString errorText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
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
    addChild(field_);

    auto* buttons = new QHBoxLayout;
    save_ = new ui::Button(QStringLiteral("保存"), ui::Button::Kind::filled);
    save_->setIcon(ui::Icon::save);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    addChildLayout(buttons);

    connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
    connect(field_, &ui::TextField::submitted, this, [this] { save(); });
    load();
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
    }
    if (!self || self->loaded_)
        co_return;
    self->field_->setText(name);
    self->loaded_ = true;
    Q_EMIT self->loadedChanged();
}

QCoro::Task<void> DeviceSection::save()
{
    const QString name = field_->text().trimmed();
    // A name of only blanks is not a name: nothing is stored and nothing is said.
    if (name.isEmpty() || saving_) {
        Q_EMIT saveFinished();
        co_return;
    }
    QPointer<DeviceSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    saving_ = true;
    save_->setBusy(true);
    std::exception_ptr failure;
    bool stored = true;
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        auto storing = repository->setDeviceName(name);
        stored = co_await std::move(storing);
        if (container)
            container->invalidate(localIdentityProvider);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->saving_ = false;
    self->save_->setBusy(false);
    if (failure)
        showAppToast(self, QStringLiteral("保存失败：") + errorText(failure), std::chrono::seconds(5), true);
    else if (!stored)
        showAppToast(self, QStringLiteral("保存失败：无法写入设置文件"), std::chrono::seconds(5), true);
    else
        showAppToast(self, QStringLiteral("设备名称已保存"));
    Q_EMIT self->saveFinished();
}
