#pragma once

#include "sync/paired_device.h"

#include "base/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace di {
class ProviderContainer;
}

class SharedPreferences;

// The stored list of paired devices cannot be read, or a change to it could not be stored.
class PairedDeviceListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PairedDeviceStore {
public:
    virtual ~PairedDeviceStore() = default;
    virtual QCoro::Task<QList<PairedDevice>> loadAll() = 0;
    // Replaces a device with the same id; the stored device ends up last.
    virtual QCoro::Task<void> upsert(PairedDevice device) = 0;
    virtual QCoro::Task<void> remove(QString deviceId) = 0;
};

// The list as JSON text in the preferences store; nothing cached.
class SharedPrefsPairedDeviceStore : public PairedDeviceStore {
public:
    explicit SharedPrefsPairedDeviceStore(std::shared_ptr<SharedPreferences> prefs);

    static QString prefsKey() { return QStringLiteral("morrowick.paired_devices.v1"); }

    // Over the shared preferences store of `container`.
    static QCoro::Task<std::shared_ptr<SharedPrefsPairedDeviceStore>> create(
        di::ProviderContainer* container);

    // A stored list that cannot be read gives no devices; its text is left untouched. An entry
    // that cannot be read is left out (with a warning); the others are given.
    QCoro::Task<QList<PairedDevice>> loadAll() override;
    // Both fail with PairedDeviceListError, leaving the stored text as it is, when the stored
    // list cannot be read: rewriting it would silently drop every device in it. Unreadable
    // entries are written back as they were, unless they carry the device id being replaced
    // or removed.
    QCoro::Task<void> upsert(PairedDevice device) override;
    QCoro::Task<void> remove(QString deviceId) override;

    // One stored entry: the device when it reads, and always the JSON as it was stored.
    struct Entry {
        std::optional<PairedDevice> device;
        Json stored;

        QString deviceId() const;
    };

    // Throws PairedDeviceListError for a text that is not a JSON list.
    static QList<Entry> decode(const QString& text);
    static QString encode(const QList<Entry>& entries);

private:
    QList<Entry> readStrict() const;
    QCoro::Task<void> store(QList<Entry> entries);

    std::shared_ptr<SharedPreferences> prefs_;
};
