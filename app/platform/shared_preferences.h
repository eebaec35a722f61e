#pragma once

#include "base/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class PreferencesFlush;

// The preferences file exists but could not be read (locked by another program, no
// permission). The message is the user's.
class PreferencesReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key-value preferences store: one JSON object in preferences.json under the data root.
// Reads come from memory and are synchronous; every write changes memory at once and
// completes when the file has been rewritten (atomically), telling whether it was persisted.
// Writes made in the same turn of the event loop share one file rewrite, and whatever is still
// waiting when the application quits is written before it goes.
class SharedPreferences : public QObject {
    Q_OBJECT
public:
    // Loads the file (a missing file is an empty store). A file that cannot be read as a JSON
    // object is moved aside to "<file>.broken-<time>" so nothing is overwritten unseen; when
    // even that fails, the store starts empty and refuses to write. A file that exists but
    // cannot be read at all throws PreferencesReadError: it is not damaged, only out of reach.
    static std::shared_ptr<SharedPreferences> open(const QString& filePath);
    ~SharedPreferences() override;

    QString filePath() const { return filePath_; }

    // Each getter answers only for a value of its own kind; any other kind reads as absent.
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    bool containsKey(const QString& key) const;
    // All keys, in the order they were first written.
    QStringList getKeys() const;

    QCoro::Task<bool> setString(QString key, QString value);
    // The same for text already in UTF-8: a long text is not converted there and back again.
    QCoro::Task<bool> setUtf8String(QString key, std::string value);
    QCoro::Task<bool> setBool(QString key, bool value);
    QCoro::Task<bool> setInt(QString key, qint64 value);
    QCoro::Task<bool> setDouble(QString key, double value);
    QCoro::Task<bool> setStringList(QString key, QStringList value);
    QCoro::Task<bool> remove(QString key);
    QCoro::Task<bool> clear();

    // Re-reads the file into memory, dropping unsaved changes. When the file cannot be read
    // right now, memory goes back to what the file held when last read or written.
    QCoro::Task<void> reload();

    // Writes a pending change now instead of on the next turn of the event loop.
    void flushPending();

    // False while the file on disk could neither be read nor set aside: writing would replace
    // settings that this store never saw.
    bool isWritable() const { return writable_; }

    // The raw stored value (full-data export walks the store with it).
    std::optional<Json> rawValue(const QString& key) const;

Q_SIGNALS:
    void changed(const QString& key);

private:
    enum class LoadOutcome { loaded, unreadable };

    explicit SharedPreferences(QString filePath);
    LoadOutcome loadFromDisk();
    QCoro::Task<bool> put(QString key, Json value);
    QCoro::Task<bool> scheduleFlush();
    bool writeToDisk();

    QString filePath_;
    Json values_ = Json::object();
    std::shared_ptr<PreferencesFlush> pendingFlush_;
    bool writable_ = true;
};
