/*
 * Stores the paired devices as one JSON text under a single preferences key. Each change reads the
 * whole list, builds a new one and writes it back through store(). Reading has two modes:
 * readStrict() throws on a damaged list and guards the changes, while loadAll() turns that error
 * into an empty list for callers that only show devices.
 */
#include "core/paired_device_store.h"

#include "app_runtime.h"
#include "core/di/provider_container.h"
#include "core/shared_prefs_provider.h"
#include "platform/shared_preferences.h"

SharedPrefsPairedDeviceStore::SharedPrefsPairedDeviceStore(std::shared_ptr<SharedPreferences> prefs)
    : prefs_(std::move(prefs))
{
}

QCoro::Task<std::shared_ptr<SharedPrefsPairedDeviceStore>> SharedPrefsPairedDeviceStore::create()
{
    di::ProviderContainer* container = AppRuntime::container();
    if (!container)
        throw std::logic_error("The app's provider container is not set up yet");
    std::shared_ptr<SharedPreferences> prefs = co_await container->readAsync(sharedPrefsProvider);
    co_return std::make_shared<SharedPrefsPairedDeviceStore>(prefs);
}

QList<PairedDevice> SharedPrefsPairedDeviceStore::decode(const QString& text)
{
    // Empty text means nothing has been stored yet, which is not damage.
    if (text.isEmpty())
        return {};
    Json list;
    try {
        list = jsonParse(text);
    } catch (const JsonParseError&) {
        throw PairedDeviceListError("已配对设备列表已损坏，无法读取");
    }
    if (!list.is_array())
        throw PairedDeviceListError("已配对设备列表已损坏，无法读取");
    QList<PairedDevice> devices;
    for (const Json& item : list) {
        try {
            // One bad item fails the whole list; skipping it would let the next change write the
            // list back without that device.
            devices.push_back(PairedDevice::fromJson(item));
        } catch (const std::invalid_argument&) {
            throw PairedDeviceListError("已配对设备列表已损坏，无法读取");
        }
    }
    return devices;
}

QString SharedPrefsPairedDeviceStore::encode(const QList<PairedDevice>& devices)
{
    Json list = Json::array();
    for (const PairedDevice& device : devices)
        list.push_back(device.toJson());
    return QString::fromUtf8(jsonDump(list));
}

QList<PairedDevice> SharedPrefsPairedDeviceStore::readStrict() const
{
    const auto text = prefs_->getString(prefsKey());
    // A key that is present but yields no text counts as damaged. Taken as empty, it would be
    // overwritten by the next upsert().
    if (!text && prefs_->containsKey(prefsKey()))
        throw PairedDeviceListError("已配对设备列表已损坏，无法读取");
    return decode(text.value_or(QString()));
}

QCoro::Task<QList<PairedDevice>> SharedPrefsPairedDeviceStore::loadAll()
{
    try {
        QList<PairedDevice> devices = readStrict();
        co_return devices;
    } catch (const PairedDeviceListError&) {
        co_return QList<PairedDevice>();
    }
}

QCoro::Task<void> SharedPrefsPairedDeviceStore::store(QList<PairedDevice> devices)
{
    const bool saved = co_await prefs_->setString(prefsKey(), encode(devices));
    if (!saved)
        throw PairedDeviceListError("无法保存已配对设备列表");
}

QCoro::Task<void> SharedPrefsPairedDeviceStore::upsert(PairedDevice device)
{
    QList<PairedDevice> kept;
    // readStrict() rather than loadAll(): a damaged list throws here, before store() can replace
    // it.
    for (const PairedDevice& existing : readStrict()) {
        if (existing.deviceId != device.deviceId)
            kept.push_back(existing);
    }
    kept.push_back(device);
    co_await store(kept);
}

QCoro::Task<void> SharedPrefsPairedDeviceStore::remove(QString deviceId)
{
    QList<PairedDevice> kept;
    // An id that is not in the list is no error; the same devices are stored again.
    for (const PairedDevice& existing : readStrict()) {
        if (existing.deviceId != deviceId)
            kept.push_back(existing);
    }
    co_await store(kept);
}
