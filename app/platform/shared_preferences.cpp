#include "platform/shared_preferences.h"

#include "base/clock.h"
#include "base/signal_wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

// What each store's file holds as far as that store knows (its last load or successful write),
// so that a reload that cannot read the file can still drop exactly the unsaved changes.
QHash<const SharedPreferences*, Json>& lastPersisted()
{
    static QHash<const SharedPreferences*, Json> snapshots;
    return snapshots;
}

} // namespace

// One pending rewrite of the file, shared by every write of the same event-loop turn.
class PreferencesFlush : public QObject {
    Q_OBJECT
public:
    bool done = false;
    bool persisted = false;
Q_SIGNALS:
    void finished();
};

SharedPreferences::SharedPreferences(QString filePath)
    : filePath_(std::move(filePath))
{
}

SharedPreferences::~SharedPreferences()
{
    // A write still waiting for its turn is saved now rather than lost. Nobody is told: its
    // waiters go with the store.
    if (pendingFlush_ && !pendingFlush_->done) {
        pendingFlush_->persisted = writeToDisk();
        pendingFlush_->done = true;
    }
    lastPersisted().remove(this);
}

void SharedPreferences::flushPending()
{
    if (!pendingFlush_ || pendingFlush_->done)
        return;
    const std::shared_ptr<PreferencesFlush> flush = std::move(pendingFlush_);
    flush->persisted = writeToDisk();
    flush->done = true;
    Q_EMIT flush->finished();
}

std::shared_ptr<SharedPreferences> SharedPreferences::open(const QString& filePath)
{
    std::shared_ptr<SharedPreferences> prefs(new SharedPreferences(filePath));
    if (prefs->loadFromDisk() == LoadOutcome::unreadable)
        throw PreferencesReadError("无法读取设置文件 " + QFileInfo(filePath).fileName().toStdString()
            + "（可能被其他程序占用或没有读取权限），请关闭占用它的程序后重新启动。");
    // The event loop ends before the next turn's save would run, and the store itself is
    // usually still held when the process goes.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, prefs.get(), &SharedPreferences::flushPending);
    return prefs;
}

SharedPreferences::LoadOutcome SharedPreferences::loadFromDisk()
{
    QFile file(filePath_);
    if (!file.exists()) {
        values_ = Json::object();
        lastPersisted()[this] = values_;
        writable_ = true;
        return LoadOutcome::loaded;
    }
    // Only text that was read and does not parse is damage; a file that cannot be opened or
    // read may be perfectly fine and merely locked.
    if (!file.open(QIODevice::ReadOnly))
        return LoadOutcome::unreadable;
    const QByteArray bytes = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed)
        return LoadOutcome::unreadable;
    try {
        Json parsed = jsonParse(bytes);
        if (parsed.is_object()) {
            values_ = std::move(parsed);
            lastPersisted()[this] = values_;
            writable_ = true;
            return LoadOutcome::loaded;
        }
    } catch (const JsonParseError&) {
    }

    const QString stamp = Clock::instance().nowLocal().toString(QStringLiteral("yyyyMMddHHmmss"));
    QString aside = filePath_ + QStringLiteral(".broken-") + stamp;
    for (int n = 1; QFile::exists(aside); ++n)
        aside = filePath_ + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    values_ = Json::object();
    lastPersisted()[this] = values_;
    if (QFile::rename(filePath_, aside)) {
        writable_ = true;
        std::fprintf(stderr, "Preferences file could not be read; kept aside as %s and starting empty.\n",
            qPrintable(QFileInfo(aside).fileName()));
    } else {
        writable_ = false;
        std::fprintf(stderr,
            "Preferences file could not be read nor set aside; starting empty and leaving it untouched.\n");
    }
    return LoadOutcome::loaded;
}

std::optional<Json> SharedPreferences::rawValue(const QString& key) const
{
    auto it = values_.find(key.toStdString());
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

std::optional<QString> SharedPreferences::getString(const QString& key) const
{
    auto v = rawValue(key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<bool> SharedPreferences::getBool(const QString& key) const
{
    auto v = rawValue(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> SharedPreferences::getInt(const QString& key) const
{
    auto v = rawValue(key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    if (v->is_number_unsigned() && v->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return v->get<qint64>();
}

std::optional<double> SharedPreferences::getDouble(const QString& key) const
{
    auto v = rawValue(key);
    if (!v || !v->is_number_float())
        return std::nullopt;
    return v->get<double>();
}

std::optional<QStringList> SharedPreferences::getStringList(const QString& key) const
{
    auto v = rawValue(key);
    if (!v || !v->is_array())
        return std::nullopt;
    QStringList list;
    for (const auto& item : *v) {
        if (!item.is_string())
            return std::nullopt;
        list.push_back(QString::fromStdString(item.get<std::string>()));
    }
    return list;
}

bool SharedPreferences::containsKey(const QString& key) const
{
    return values_.contains(key.toStdString());
}

QStringList SharedPreferences::getKeys() const
{
    QStringList keys;
    for (auto it = values_.begin(); it != values_.end(); ++it)
        keys.push_back(QString::fromStdString(it.key()));
    return keys;
}

QCoro::Task<bool> SharedPreferences::put(QString key, Json value)
{
    values_[key.toStdString()] = std::move(value);
    Q_EMIT changed(key);
    auto flushed = scheduleFlush();
    co_return co_await std::move(flushed);
}

QCoro::Task<bool> SharedPreferences::setString(QString key, QString value)
{
    return put(std::move(key), Json(value.toStdString()));
}

QCoro::Task<bool> SharedPreferences::setUtf8String(QString key, std::string value)
{
    return put(std::move(key), Json(std::move(value)));
}

QCoro::Task<bool> SharedPreferences::setBool(QString key, bool value)
{
    return put(std::move(key), Json(value));
}

QCoro::Task<bool> SharedPreferences::setInt(QString key, qint64 value)
{
    return put(std::move(key), Json(static_cast<std::int64_t>(value)));
}

QCoro::Task<bool> SharedPreferences::setDouble(QString key, double value)
{
    // JSON has no NaN or infinity; such a value could be kept in memory but never persisted.
    if (!std::isfinite(value)) {
        values_[key.toStdString()] = value;
        Q_EMIT changed(key);
        co_return false;
    }
    auto stored = put(std::move(key), Json(value));
    co_return co_await std::move(stored);
}

QCoro::Task<bool> SharedPreferences::setStringList(QString key, QStringList value)
{
    Json list = Json::array();
    for (const QString& s : value)
        list.push_back(s.toStdString());
    return put(std::move(key), std::move(list));
}

QCoro::Task<bool> SharedPreferences::remove(QString key)
{
    values_.erase(key.toStdString());
    Q_EMIT changed(key);
    auto flushed = scheduleFlush();
    co_return co_await std::move(flushed);
}

QCoro::Task<bool> SharedPreferences::clear()
{
    const QStringList keys = getKeys();
    values_ = Json::object();
    for (const QString& key : keys)
        Q_EMIT changed(key);
    auto flushed = scheduleFlush();
    co_return co_await std::move(flushed);
}

QCoro::Task<void> SharedPreferences::reload()
{
    if (loadFromDisk() == LoadOutcome::unreadable) {
        // The file is out of reach, not gone: fall back to what it held when last read or
        // written, which drops the unsaved changes as a reload should and loses nothing saved.
        values_ = lastPersisted().value(this, Json::object());
        std::fprintf(stderr, "Preferences file could not be read again; keeping the saved settings.\n");
    }
    co_return;
}

QCoro::Task<bool> SharedPreferences::scheduleFlush()
{
    std::shared_ptr<PreferencesFlush> flush = pendingFlush_;
    if (!flush) {
        flush = std::make_shared<PreferencesFlush>();
        pendingFlush_ = flush;
        std::weak_ptr<PreferencesFlush> weakFlush = flush;
        QTimer::singleShot(0, this, [this, weakFlush] {
            auto f = weakFlush.lock();
            if (!f || f->done)
                return;
            pendingFlush_.reset();
            f->persisted = writeToDisk();
            f->done = true;
            Q_EMIT f->finished();
        });
    }
    if (!flush->done) {
        auto finished = signalWait(flush.get(), &PreferencesFlush::finished);
        co_await std::move(finished);
    }
    co_return flush->persisted;
}

bool SharedPreferences::writeToDisk()
{
    if (!writable_)
        return false;
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Protected secrets live in here too: keep the file to its owner.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string bytes = jsonDumpPrettyUtf8(values_, 1);
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    lastPersisted()[this] = values_;
    return true;
}

#include "shared_preferences.moc"
