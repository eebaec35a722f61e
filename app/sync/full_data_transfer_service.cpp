#include "sync/full_data_transfer_service.h"

#include "base/clock.h"
#include "base/run_in_background.h"
#include "core/db_lock.h"
#include "core/db_snapshot_adapter.h"
#include "core/secret_store.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/new_ids.h"
#include "platform/app_paths.h"
#include "platform/private_temp_folder.h"
#include "platform/secret_protector.h"
#include "platform/shared_preferences.h"
#include "sync/backup_error.h"
#include "sync/backup_service.h"
#include "sync/incoming_deletion_log.h"
#include "sync/package_archive_reader.h"
#include "sync/package_archive_writer.h"
#include "sync/package_preference.h"
#include "sync/unpacked_package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const QByteArray kSqliteSignature("SQLite format 3\0", 16);

// A temporary copy of the whole database in the private temporary folder, removed with
// whatever SQLite left beside it however the operation ends.
struct TempFile {
    QString path;
    explicit TempFile(const QString& prefix)
    {
        try {
            path
                = PrivateTempFolder::createFile(prefix + newUuid() + QLatin1Char('-'), QStringLiteral(".db"));
        } catch (const std::runtime_error& e) {
            throw BackupError(QStringLiteral("无法创建临时文件：") + QString::fromUtf8(e.what()));
        }
    }
    ~TempFile()
    {
        for (const char* suffix : { "", "-journal", "-wal", "-shm" })
            QFile::remove(path + QLatin1String(suffix));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

[[noreturn]] void failNoDatabase()
{
    throw BackupError(QStringLiteral("备份包内未找到有效的 SQLite 数据库（database.db）。"));
}

// Older versions kept endpoint lists with their keys inside JSON text settings; a package must
// never carry those keys.
bool blankApiKeys(Json& value)
{
    bool changed = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "apiKey" && it.value().is_string() && !it.value().get<std::string>().empty()) {
                it.value() = "";
                changed = true;
            } else {
                changed = blankApiKeys(it.value()) || changed;
            }
        }
    } else if (value.is_array()) {
        for (Json& element : value)
            changed = blankApiKeys(element) || changed;
    }
    return changed;
}

QString withoutApiKeys(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.startsWith(QLatin1Char('[')))
        return text;
    try {
        Json parsed = jsonParse(text);
        if (blankApiKeys(parsed))
            return jsonDumpString(parsed);
    } catch (const JsonParseError&) {
    }
    return text;
}

QString elementText(const Json& element)
{
    if (element.is_string())
        return fromStd(element.get<std::string>());
    return QString::fromUtf8(jsonDump(element));
}

// The text a package carries for a text setting, or none when it carries none: protected
// values are secrets whatever their key, keys inside old endpoint lists are blanked, and an
// identity loses the path of its avatar.
std::optional<QString> carriedText(PackagePreference kind, const QString& text)
{
    if (SecretProtector::isProtected(text))
        return std::nullopt;
    if (kind == PackagePreference::identity)
        return identityWithoutAvatar(text);
    return withoutApiKeys(text);
}

// Inflates and parses the package's settings file. It opens the archive anew over the same
// bytes and touches nothing else, so it runs off the window's thread: a settings file may
// inflate to many megabytes.
std::optional<Json> readSettings(QByteArray bytes, PackageArchiveReader::Entry entry, qint64 cap)
{
    const PackageArchiveReader archive(bytes);
    const QByteArray text = archive.read(entry, cap);
    try {
        Json parsed = jsonParse(text);
        if (parsed.is_object())
            return parsed;
        return std::nullopt;
    } catch (const JsonParseError&) {
        throw BackupError(QStringLiteral("备份包内的设置文件（prefs.json）无法解析，已取消导入。"));
    }
}

void ensureSpaceFor(qint64 bytes)
{
    const QStorageInfo storage(AppPaths::tempDir());
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < bytes)
        throw BackupError(QStringLiteral("磁盘空间不足，无法导入全部数据。"));
}

} // namespace

bool FullDataTransferService::isSqliteBytes(const QByteArray& bytes)
{
    return bytes.size() >= 16 && bytes.startsWith(kSqliteSignature);
}

Json FullDataTransferService::serializePrefs(const SharedPreferences& prefs)
{
    QStringList keys = prefs.getKeys();
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const QString& key : std::as_const(keys)) {
        const PackagePreference kind = packagePreferenceOf(key);
        if (kind == PackagePreference::local || kind == PackagePreference::secret)
            continue;
        const std::optional<Json> raw = prefs.rawValue(key);
        if (!raw)
            continue;
        // An identity is carried only as the text of a profile.
        if (kind == PackagePreference::identity && !raw->is_string())
            continue;
        Json entry = Json::object();
        if (raw->is_boolean()) {
            entry["type"] = "bool";
            entry["value"] = raw->get<bool>();
        } else if (raw->is_number_integer()) {
            entry["type"] = "int";
            entry["value"] = raw->get<qint64>();
        } else if (raw->is_number_float()) {
            entry["type"] = "double";
            entry["value"] = raw->get<double>();
        } else if (raw->is_string()) {
            const std::optional<QString> text = carriedText(kind, fromStd(raw->get<std::string>()));
            if (!text)
                continue;
            entry["type"] = "string";
            entry["value"] = *text;
        } else if (raw->is_array()) {
            QStringList list;
            for (const Json& element : *raw)
                list << elementText(element);
            entry["type"] = "stringList";
            entry["value"] = list;
        } else {
            continue;
        }
        out[toStd(key)] = std::move(entry);
    }
    return out;
}

QCoro::Task<FullDataExportResult> FullDataTransferService::exportAll(std::shared_ptr<BackupService> backups,
    std::shared_ptr<DbLock> lock, std::shared_ptr<SharedPreferences> prefs,
    std::shared_ptr<const DbSnapshotAdapter> snapshots)
{
    const TempFile copy(QStringLiteral(".export-tmp-"));
    const QString copyPath = copy.path;
    std::shared_ptr<Database> db = backups->database();
    // The deletion log goes with the data, as an overwrite sends it with its data: the device
    // that imports the package holds what this one deleted as deleted, wherever else it still
    // lies (the bucket, a paired device). Read in the copy's turn of the lock, where a restore
    // puts the data and its log in place together, so the two are never apart.
    KillerFileStore* const log = backups->deletionLog();
    const auto logText = std::make_shared<std::optional<QString>>();
    auto job = [db, snapshots, copyPath, log, logText]() -> QCoro::Task<void> {
        if (log)
            *logText = log->current().toJsonText();
        return snapshots->writeDatabaseSnapshot(db, copyPath);
    };
    auto copying = lock->run(job);
    co_await std::move(copying);
    const qint64 dbBytes = QFileInfo(copyPath).size();

    const Json settings = serializePrefs(*prefs);
    const QDateTime now = Clock::instance().nowUtc();
    Json manifest = Json::object();
    manifest["format"] = kFormat;
    manifest["exportedAt"] = now.toString(Qt::ISODateWithMs);
    manifest["deviceName"] = backups->deviceName();
    manifest["dbBytes"] = dbBytes;
    manifest["prefsCount"] = settings.size();

    // The database is streamed from its copy into the archive rather than read into memory.
    PackageArchiveWriter writer;
    writer.addBytes(QStringLiteral("manifest.json"), jsonDump(manifest));
    writer.addFile(QStringLiteral("database.db"), copyPath);
    writer.addBytes(QStringLiteral("prefs.json"), jsonDump(settings));
    if (*logText)
        writer.addBytes(QString::fromLatin1(kDeletionLogEntry), (*logText)->toUtf8());

    FullDataExportResult result;
    result.bytes = writer.finish();
    result.suggestedFileName = QStringLiteral("Morrowick-all-data-")
        + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".zip");
    result.prefsCount = int(settings.size());
    co_return result;
}

QCoro::Task<std::shared_ptr<UnpackedPackage>> FullDataTransferService::unpack(
    QByteArray bytes, ImportLimits limits)
{
    std::shared_ptr<UnpackedPackage> unpacked;
    try {
        unpacked = std::make_shared<UnpackedPackage>(
            QStringLiteral(".import-tmp-") + newUuid() + QLatin1Char('-'));
    } catch (const std::runtime_error& e) {
        throw BackupError(QStringLiteral("无法创建临时文件：") + QString::fromUtf8(e.what()));
    }
    const QString databasePath = unpacked->database.path();

    if (isSqliteBytes(bytes)) {
        ensureSpaceFor(bytes.size());
        QFile file(databasePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
            throw BackupError(QStringLiteral("无法写入临时文件，磁盘空间可能不足。"));
        unpacked->databaseBytes = bytes.size();
        co_return unpacked;
    }
    const PackageArchiveReader archive(bytes);
    // Entries are only chosen here; the chosen ones alone are inflated, each once. The
    // database may sit in a folder (a package zipped again by hand), but the settings are
    // only those at the root, where the export writes them: any number of settings files
    // elsewhere cost nothing.
    std::optional<PackageArchiveReader::Entry> chosen;
    std::optional<PackageArchiveReader::Entry> settingsEntry;
    std::optional<PackageArchiveReader::Entry> logEntry;
    for (const PackageArchiveReader::Entry& entry : archive.entries()) {
        if (entry.baseName == QLatin1String("database.db")) {
            chosen = entry;
        } else if (entry.baseName.endsWith(QLatin1String(".db")) && !chosen) {
            chosen = entry;
        } else if (entry.path == QLatin1String("prefs.json")) {
            settingsEntry = entry;
        } else if (entry.path == QLatin1String(kDeletionLogEntry)) {
            logEntry = entry;
        }
    }
    if (!chosen || chosen->size < 16)
        failNoDatabase();
    if (settingsEntry) {
        auto parsing = runInBackground<std::optional<Json>>(
            [bytes, entry = *settingsEntry, cap = limits.maxPrefsBytes] {
                return readSettings(bytes, entry, cap);
            });
        unpacked->settings = co_await std::move(parsing);
    }
    std::optional<QString> logText;
    if (logEntry) {
        auto reading = runInBackground<QString>([bytes, entry = *logEntry, cap = limits.maxDeletionLogBytes] {
            const PackageArchiveReader reader(bytes);
            return QString::fromUtf8(reader.read(entry, cap));
        });
        logText = co_await std::move(reading);
    }
    // The log that came with the data is read as every log from elsewhere is, before the data
    // is unpacked. An entry that holds no log is a damaged package: imported without it, what
    // the device that made it had deleted would come back here.
    auto readingLog = readIncomingDeletionLog(deletionLogTextOf(logText, unpacked->settings));
    unpacked->deletionLog = co_await std::move(readingLog);
    if (logText && !unpacked->deletionLog)
        throw BackupError(QStringLiteral("备份包内的删除记录（") + QLatin1String(kDeletionLogEntry)
            + QStringLiteral("）无法解析，已取消导入，当前数据未改动。"));
    ensureSpaceFor(chosen->size);
    // Inflating a database of up to the cap takes seconds: off the window's thread. The
    // archive is only read there, and only while this waits for it.
    const PackageArchiveReader* const reading = &archive;
    auto extracting = runInBackground<bool>(
        [reading, entry = *chosen, path = databasePath, cap = limits.maxDatabaseBytes] {
            reading->extractTo(entry, path, cap, [](const QByteArray& chunk, qint64 offset) {
                if (offset == 0 && !isSqliteBytes(chunk))
                    failNoDatabase();
            });
            return true;
        });
    co_await std::move(extracting);
    unpacked->databaseBytes = chosen->size;
    co_return unpacked;
}

QCoro::Task<FullDataImportResult> FullDataTransferService::importUnpacked(
    std::shared_ptr<BackupService> backups, std::shared_ptr<UnpackedPackage> unpacked,
    std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets)
{
    // What the package brings is a write of this device now: no deletion made before it takes it.
    // The log that came with it joins this device's.
    // The safety backup is listed as made before an import, which this is to the user.
    auto restoring = backups->restore(unpacked->database.path(), true,
        RestoredDeletionLog::fromIncomingLog(unpacked->deletionLog), true, QStringLiteral("import"));
    co_await std::move(restoring);

    FullDataImportResult result;
    result.dbBytes = unpacked->databaseBytes;
    result.hadPrefs = unpacked->settings.has_value();
    if (unpacked->settings) {
        auto writing = restorePrefs(prefs, *unpacked->settings, secrets);
        result.prefsRestored = co_await std::move(writing);
    }
    co_return result;
}

QCoro::Task<FullDataImportResult> FullDataTransferService::importAll(std::shared_ptr<BackupService> backups,
    QByteArray bytes, std::shared_ptr<SharedPreferences> prefs, std::shared_ptr<SecretStore> secrets,
    ImportLimits limits)
{
    auto unpacking = unpack(std::move(bytes), limits);
    std::shared_ptr<UnpackedPackage> unpacked = co_await std::move(unpacking);
    auto importing
        = importUnpacked(std::move(backups), std::move(unpacked), std::move(prefs), std::move(secrets));
    FullDataImportResult result = co_await std::move(importing);
    co_return result;
}

std::optional<QString> FullDataTransferService::deletionLogTextOf(
    const std::optional<QString>& entryText, const std::optional<Json>& settings)
{
    if (entryText)
        return entryText;
    if (!settings || !settings->is_object())
        return std::nullopt;
    const auto entry = settings->find(KillerFile::kPreferenceKey);
    if (entry == settings->end() || !entry->is_object())
        return std::nullopt;
    const auto type = entry->find("type");
    const auto value = entry->find("value");
    if (type == entry->end() || value == entry->end() || *type != "string" || !value->is_string())
        return std::nullopt;
    return fromStd(value->get<std::string>());
}

// Nothing of a package reaches the secret store, nor decides what a stored secret is used for.
QCoro::Task<int> FullDataTransferService::restorePrefs(
    std::shared_ptr<SharedPreferences> prefs, Json settings, std::shared_ptr<SecretStore> /*secrets*/)
{
    int written = 0;
    // A package's texts are read (some are JSON of their own) off the window's thread: one may be
    // as long as the settings file.
    const auto held = std::make_shared<const Json>(std::move(settings));
    auto reading = runInBackground<QHash<QString, std::optional<QString>>>([held] {
        QHash<QString, std::optional<QString>> carried;
        for (auto it = held->begin(); it != held->end(); ++it) {
            const auto value = it->is_object() ? it->find("value") : it->end();
            if (value != it->end() && value->is_string())
                carried.insert(fromStd(it.key()),
                    carriedText(packagePreferenceOf(fromStd(it.key())), fromStd(value->get<std::string>())));
        }
        return carried;
    });
    const QHash<QString, std::optional<QString>> carried = co_await std::move(reading);
    // Writes of one turn share one rewrite of the preferences file: start them all, then wait.
    std::vector<QCoro::Task<bool>> pending;
    for (auto it = held->begin(); it != held->end(); ++it) {
        const QString key = fromStd(it.key());
        const Json& entry = it.value();
        // A package never carries secrets, so one that does was made by someone else: keys and
        // credentials of theirs would send this user's requests and data to them.
        const PackagePreference kind = packagePreferenceOf(key);
        if (kind == PackagePreference::local || kind == PackagePreference::secret || !entry.is_object())
            continue;
        const auto typeIt = entry.find("type");
        const auto valueIt = entry.find("value");
        if (typeIt == entry.end() || valueIt == entry.end() || !typeIt->is_string())
            continue;
        const std::string type = typeIt->get<std::string>();
        const Json& value = *valueIt;
        if (kind == PackagePreference::identity && type != "string")
            continue;
        if (type == "bool" && value.is_boolean()) {
            pending.push_back(prefs->setBool(key, value.get<bool>()));
        } else if (type == "int" && value.is_number()) {
            const double number = value.get<double>();
            if (value.is_number_integer()) {
                pending.push_back(prefs->setInt(key, value.get<qint64>()));
            } else if (std::isfinite(number) && std::abs(number) < 9.2e18) {
                pending.push_back(prefs->setInt(key, qint64(number)));
            } else {
                continue;
            }
        } else if (type == "double" && value.is_number()) {
            pending.push_back(prefs->setDouble(key, value.get<double>()));
        } else if (type == "string" && value.is_string()) {
            const std::optional<QString> text = carried.value(key);
            if (!text)
                continue;
            pending.push_back(prefs->setString(key, *text));
        } else if (type == "stringList" && value.is_array()) {
            QStringList list;
            for (const Json& element : value)
                list << elementText(element);
            pending.push_back(prefs->setStringList(key, list));
        } else {
            continue;
        }
        ++written;
    }
    bool persisted = true;
    for (QCoro::Task<bool>& write : pending) {
        const bool ok = co_await std::move(write);
        persisted = persisted && ok;
    }
    if (!persisted)
        throw BackupError(QStringLiteral("数据库已恢复，但设置未能全部保存，请重试导入。"));
    co_return written;
}
