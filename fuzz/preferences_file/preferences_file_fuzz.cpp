// Opens any bytes as the preferences file. A damaged file is set aside and the store starts
// empty; whatever opens must answer every getter for every key without failing.
#include "platform/shared_preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {
QTemporaryDir* folder = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = new QTemporaryDir();
    return folder->isValid() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDir dir(folder->path());
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    std::shared_ptr<SharedPreferences> prefs;
    try {
        prefs = SharedPreferences::open(path);
    } catch (const PreferencesReadError&) {
        return 0;
    }
    for (const QString& key : prefs->getKeys()) {
        (void)prefs->getString(key);
        (void)prefs->getBool(key);
        (void)prefs->getInt(key);
        (void)prefs->getDouble(key);
        (void)prefs->getStringList(key);
        (void)prefs->rawValue(key);
    }
    return 0;
}
