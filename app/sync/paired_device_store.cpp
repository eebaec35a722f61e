/*
 * Keeps the paired devices as one JSON text in the preferences, so each change reads, filters and
 * rewrites the whole list: readStrict decodes it, upsert or remove picks the entries to keep, and
 * store encodes and saves them. An entry travels with its original JSON beside the parsed device,
 * which lets unreadable ones survive a rewrite. loadAll turns a broken list into an empty one,
 * while upsert and remove let the error through before anything is written.
 */
#include "sync/paired_device_store.h"

#include "base/di/provider_container.h"
#include "core/shared_prefs_provider.h"
#include "platform/shared_preferences.h"

#include <QDebug>

SharedPrefsPairedDeviceStore::SharedPrefsPairedDeviceStore(std::shared_ptr<SharedPreferences> prefs)
    : prefs_(std::move(prefs))
{
}

QCoro::Task<std::shared_ptr<SharedPrefsPairedDeviceStore>> SharedPrefsPairedDeviceStore::create(
    di::ProviderContainer* container)
{
    if (!container)
        throw std::logic_error("No provider container to read the preferences from");
    std::shared_ptr<SharedPreferences> prefs = co_await container->readAsync(sharedPrefsProvider);
    co_return std::make_shared<SharedPrefsPairedDeviceStore>(prefs);
}

QString SharedPrefsPairedDeviceStore::Entry::deviceId() const
{
    // Falls back to the raw JSON so that an entry with, say, a bad time can still be replaced or
    // removed by its id. An entry without a text id gives an empty string and is therefore kept
    // for every non-empty id.
    if (device)
        return device->deviceId;
    const auto it = stored.is_object() ? stored.find("deviceId") : stored.end();
    return it != stored.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QList<SharedPrefsPairedDeviceStore::Entry> SharedPrefsPairedDeviceStore::decode(const QString& text)
{
    // No text means nothing has been stored yet, which is an empty list and not a damaged one.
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
    QList<Entry> entries;
    for (const Json& item : list) {
        Entry entry { std::nullopt, item };
        try {
            entry.device = PairedDevice::fromJson(item);
        } catch (const std::invalid_argument& e) {
            qWarning() << "Skipping an unreadable paired device:" << e.what();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

QString SharedPrefsPairedDeviceStore::encode(const QList<Entry>& entries)
{
    Json list = Json::array();
    // Readable entries are written afresh from the device, so unknown members are dropped and the
    // time becomes UTC; only unreadable ones keep their stored JSON.
    for (const Entry& entry : entries)
        list.push_back(entry.device ? entry.device->toJson() : entry.stored);
    return QString::fromUtf8(jsonDump(list));
}

QList<SharedPrefsPairedDeviceStore::Entry> SharedPrefsPairedDeviceStore::readStrict() const
{
    const auto text = prefs_->getString(prefsKey());
    // The key exists but yields no text. Treating that as an empty list would let the next change
    // overwrite the value.
    if (!text && prefs_->containsKey(prefsKey()))
        throw PairedDeviceListError("已配对设备列表已损坏，无法读取");
    return decode(text.value_or(QString()));
}

QCoro::Task<QList<PairedDevice>> SharedPrefsPairedDeviceStore::loadAll()
{
    QList<PairedDevice> devices;
    try {
        for (const Entry& entry : readStrict()) {
            if (entry.device)
                devices.push_back(*entry.device);
        }
    } catch (const PairedDeviceListError&) {
        devices.clear();
    }
    co_return devices;
}

QCoro::Task<void> SharedPrefsPairedDeviceStore::store(QList<Entry> entries)
{
    const bool saved = co_await prefs_->setString(prefsKey(), encode(entries));
    if (!saved)
        throw PairedDeviceListError("无法保存已配对设备列表");
}

QCoro::Task<void> SharedPrefsPairedDeviceStore::upsert(PairedDevice device)
{
    QList<Entry> kept;
    for (const Entry& existing : readStrict()) {
        // Drops every entry with this id, so duplicates in the stored list collapse into the one
        // appended below.
        if (existing.deviceId() != device.deviceId)
            kept.push_back(existing);
    }
    kept.push_back(Entry { device, device.toJson() });
    co_await store(kept);
}

QCoro::Task<void> SharedPrefsPairedDeviceStore::remove(QString deviceId)
{
    QList<Entry> kept;
    for (const Entry& existing : readStrict()) {
        if (existing.deviceId() != deviceId)
            kept.push_back(existing);
    }
    // An unknown id is no error: the list is written back with the same entries.
    co_await store(kept);
}
