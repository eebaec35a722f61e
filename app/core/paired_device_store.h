#pragma once

#include "core/paired_device.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>
#include <stdexcept>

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

    // Over the process's shared preferences store.
    static QCoro::Task<std::shared_ptr<SharedPrefsPairedDeviceStore>> create();

    // A stored list that cannot be read gives no devices; its text is left untouched.
    QCoro::Task<QList<PairedDevice>> loadAll() override;
    // Both fail with PairedDeviceListError, leaving the stored text as it is, when the stored
    // list cannot be read: rewriting it would silently drop every device in it.
    QCoro::Task<void> upsert(PairedDevice device) override;
    QCoro::Task<void> remove(QString deviceId) override;

    // Throws PairedDeviceListError for a list that is not a JSON list of device objects.
    static QList<PairedDevice> decode(const QString& text);
    static QString encode(const QList<PairedDevice>& devices);

private:
    QList<PairedDevice> readStrict() const;
    QCoro::Task<void> store(QList<PairedDevice> devices);

    std::shared_ptr<SharedPreferences> prefs_;
};
