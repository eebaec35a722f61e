#include "data/deletion_log/killer_file_store.h"

#include "base/di/provider_container.h"
#include "base/event_loop_yield.h"
#include "base/json.h"
#include "core/app_database.h"
#include "core/database.h"
#include "core/shared_prefs_provider.h"
#include "data/deletion_log/restore_marker.h"
#include "platform/shared_preferences.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

namespace {

struct StagedRestore {
    QString marker;
    KillerFile log;
};

// The staged copy as saved: {"marker": ..., "log": [...]}; none when absent or unreadable.
std::optional<StagedRestore> readStaged(const SharedPreferences& prefs)
{
    const std::optional<QString> text = prefs.getString(KillerFileStore::restorePendingKey());
    if (!text)
        return std::nullopt;
    try {
        const Json root = jsonParse(*text);
        if (!root.is_object())
            return std::nullopt;
        const auto marker = root.find("marker");
        const auto log = root.find("log");
        if (marker == root.end() || !marker->is_string() || log == root.end() || !log->is_array())
            return std::nullopt;
        return StagedRestore { fromStd(marker->get<std::string>()), KillerFile::parse(jsonDumpString(*log)) };
    } catch (const JsonParseError&) {
        return std::nullopt;
    }
}

// The tombstones `now` holds that `before` did not hold as they are: new ones, and ones deleted
// again since.
std::vector<KillerRecord> gainedSince(const KillerFile& before, const KillerFile& now)
{
    QHash<QString, const KillerRecord*> held;
    held.reserve(qsizetype(before.records().size()));
    for (const KillerRecord& record : before.records())
        held.insert(record.identityKey(), &record);
    std::vector<KillerRecord> gained;
    for (const KillerRecord& record : now.records()) {
        const KillerRecord* known = held.value(record.identityKey());
        if (!known || !(*known == record))
            gained.push_back(record);
    }
    return gained;
}

} // namespace

KillerFileStore::KillerFileStore(QObject* parent)
    : QObject(parent)
{
}

KillerFileStore::~KillerFileStore()
{
    saveUnsaved();
}

void KillerFileStore::publishRoom(const QList<qint64>& recorded)
{
    handoff_->room().publish(current_.keptUsage(), recorded);
}

void KillerFileStore::announce()
{
    if (!disposed_)
        Q_EMIT changes(current_);
}

QCoro::Task<void> KillerFileStore::attach(std::shared_ptr<SharedPreferences> prefs)
{
    prefs_ = prefs;
    // The preferences write what they hold before the process goes; a change whose write still
    // waits then must be among it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        disconnect(quitting_);
        quitting_ = connect(app, &QCoreApplication::aboutToQuit, this, [this] { saveUnsaved(); });
    }
    auto loading = KillerFile::load(prefs);
    current_ = co_await std::move(loading);
    storedChange_ = ++changeCount_;
    persistedChange_ = storedChange_;
    publishRoom();
    announce();
}

void KillerFileStore::saveUnsaved(std::chrono::milliseconds deletionsWait)
{
    // Deletions whose rows went but whose coroutine will not resume any more, the app quitting.
    // Their rows in the database stay until the next start takes them in.
    std::vector<KillerRecord> committed;
    QList<qint64> recorded;
    for (HeldTombstones::Held& held : handoff_->takeAll(deletionsWait)) {
        recorded << held.id;
        committed.insert(committed.end(), std::make_move_iterator(held.records.begin()),
            std::make_move_iterator(held.records.end()));
    }
    const bool changed = current_.addAll(std::move(committed));
    if (changed || !recorded.isEmpty())
        publishRoom(recorded);
    if (changed) {
        ++changeCount_;
        announce();
    }
    if (!prefs_)
        return;
    if (storedChange_ != changeCount_) {
        storedChange_ = changeCount_;
        if (current_.trimToLimit(&trimmed_) > 0)
            publishRoom();
        // Stored in memory at once, then written with whatever else waits.
        auto saving = current_.save(prefs_);
    }
    // A save whose write still waits for its turn of the event loop is written now.
    if (persistedChange_ != changeCount_)
        prefs_->flushPending();
}

QCoro::Task<void> KillerFileStore::flush()
{
    if (prefs_) {
        if (current_.trimToLimit(&trimmed_) > 0)
            publishRoom();
        const quint64 change = ++changeCount_;
        // One more turn of the window's thread before the text is made: a deletion of thousands
        // holds it once to take its tombstones in and once to write them out, never for both.
        const QPointer<KillerFileStore> self(this);
        auto yielding = yieldToEventLoop();
        co_await std::move(yielding);
        // A store that went meanwhile has nothing left to save.
        if (!self)
            co_return;
        // Only the latest log is stored: a later change, or a cleared, adopted or newly bound log,
        // has its own save.
        if (change == changeCount_ && prefs_) {
            // Written straight from the live log, here: the text of thousands of tombstones takes
            // a few milliseconds, less than copying them for another thread would.
            storedChange_ = change;
            auto saving = prefs_->setUtf8String(
                QString::fromLatin1(KillerFile::kPreferenceKey), current_.toJsonUtf8());
            if (!co_await std::move(saving))
                throw std::runtime_error("The deletion log could not be saved.");
            if (!self)
                co_return;
            persistedChange_ = std::max(persistedChange_, change);
            auto releasing = releaseStored();
            co_await std::move(releasing);
            if (!self)
                co_return;
        }
    }
    announce();
}

QCoro::Task<void> KillerFileStore::releaseStored()
{
    // Only while the file holds what memory holds: a change made since, or one whose write is
    // still on its way, is not on disk yet.
    if (tracked_.empty() || persistedChange_ != changeCount_)
        co_return;
    // A row holds a deletion's whole set: it goes once the log holds every tombstone of it, or
    // let one go for room by the rule every tombstone goes by (recorded again, it would only be
    // dropped again, at every start).
    QHash<qint64, bool> rowLogged;
    for (const Tracked& entry : tracked_) {
        const std::optional<qint64> at = current_.deletedAtOf(entry.key);
        const bool logged = (at && *at >= entry.deletedAt) || trimmed_.contains(entry.key);
        const auto found = rowLogged.find(entry.id);
        if (found == rowLogged.end())
            rowLogged.insert(entry.id, logged);
        else if (!logged)
            *found = false;
    }
    QList<qint64> ids;
    std::vector<Tracked> waiting;
    for (Tracked& entry : tracked_) {
        if (!rowLogged.value(entry.id))
            waiting.push_back(std::move(entry));
        else if (ids.isEmpty() || ids.last() != entry.id)
            ids << entry.id;
    }
    trimmed_.clear();
    // A row with a tombstone the log does not hold (replaced by a merge that missed it) stays
    // for the next start, which records it again.
    tracked_ = std::move(waiting);
    auto releasing = release(heldIn_, ids);
    co_await std::move(releasing);
}

QCoro::Task<void> KillerFileStore::release(std::weak_ptr<Database> heldIn, QList<qint64> ids)
{
    std::shared_ptr<Database> db = heldIn.lock();
    if (!db || ids.isEmpty())
        co_return;
    try {
        auto job = db->run([ids](SqlExecutor& sql) { HeldTombstones::release(sql, ids); });
        co_await std::move(job);
    } catch (const std::exception& e) {
        // Taken in again at the next start: the log holds them already, so nothing changes.
        qWarning() << "Held tombstones could not be released:" << e.what();
    }
}

QCoro::Task<void> KillerFileStore::recordHeld(std::vector<HeldTombstones::Held> held)
{
    // Each tombstone straight into the log, its key made once for the log and for the row's
    // tracking: a recall of thousands is neither copied nor keyed twice.
    size_t count = 0;
    for (const HeldTombstones::Held& set : held)
        count += set.records.size();
    current_.reserveMore(count);
    if (tracked_.capacity() < tracked_.size() + count)
        tracked_.reserve(std::max(tracked_.size() + count, 2 * tracked_.capacity()));
    QList<qint64> recorded;
    bool changed = false;
    for (HeldTombstones::Held& set : held) {
        bool counted = false;
        for (KillerRecord& record : set.records) {
            if (!record.isValid())
                continue;
            // Only conversation tombstones take room (a recall of thousands of messages takes
            // none).
            counted = counted || record.isConversation();
            QString key = record.identityKey();
            const qint64 at = record.deletedAt();
            changed = current_.add(std::move(record), key) || changed;
            tracked_.push_back({ set.id, std::move(key), at });
        }
        if (counted)
            recorded << set.id;
    }
    // In the same step as the log takes them: the room never counts them twice, nor not at all.
    if (!recorded.isEmpty())
        publishRoom(recorded);
    if (!changed) {
        // Nothing new: once the stored log is what memory holds, the rows go.
        if (prefs_) {
            auto releasing = releaseStored();
            co_await std::move(releasing);
        }
        co_return;
    }
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::takeHeld(std::shared_ptr<Database> db)
{
    heldIn_ = db;
    auto reading = db->run([](SqlExecutor& sql) { return HeldTombstones::readAll(sql); });
    std::vector<HeldTombstones::Held> held = co_await std::move(reading);
    if (held.empty())
        co_return;
    // Rows that hold no tombstone that can be read hold nothing worth keeping.
    QList<qint64> unreadable;
    std::vector<HeldTombstones::Held> readable;
    for (HeldTombstones::Held& entry : held) {
        if (!entry.records.empty())
            readable.push_back(std::move(entry));
        else
            unreadable << entry.id;
    }
    auto dropping = release(db, unreadable);
    co_await std::move(dropping);
    // The tombstones of deletions that committed and whose record had not reached the stored
    // log yet (the process died meanwhile): recorded now, each with its own time and sight.
    auto recording = recordHeld(std::move(readable));
    co_await std::move(recording);
}

QCoro::Task<void> KillerFileStore::recordConversationDelete(
    QString conversationId, std::optional<qint64> atUtcMs, std::optional<SeenWrites> seen)
{
    const KillerRecord record = atUtcMs ? KillerRecord(QStringLiteral("conversation"), conversationId,
                                    std::nullopt, *atUtcMs, std::move(seen))
                                        : KillerRecord::conversation(conversationId, std::move(seen));
    if (!current_.add(record))
        co_return;
    publishRoom();
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::recordMessageDelete(
    QString conversationId, QString messageId, std::optional<qint64> atUtcMs, std::optional<SeenWrites> seen)
{
    if (!current_.add(KillerRecord::message(conversationId, messageId, atUtcMs, std::move(seen))))
        co_return;
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::recordMessageDeletes(
    QString conversationId, QStringList messageIds, qint64 atUtcMs)
{
    // One id the log holds already says nothing of the others: each is added, and the log is
    // saved once when any of them changed it.
    std::vector<KillerRecord> records;
    records.reserve(size_t(messageIds.size()));
    for (const QString& messageId : messageIds)
        records.push_back(KillerRecord::message(conversationId, messageId, atUtcMs));
    if (!current_.addAll(std::move(records)))
        co_return;
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::recordAll(std::vector<KillerRecord> records)
{
    const bool counted = std::any_of(
        records.begin(), records.end(), [](const KillerRecord& r) { return r.isConversation(); });
    if (!current_.addAll(std::move(records)))
        co_return;
    if (counted)
        publishRoom();
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::replaceWith(KillerFile file)
{
    current_ = std::move(file);
    publishRoom();
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::clearLocal()
{
    current_ = KillerFile();
    publishRoom();
    storedChange_ = ++changeCount_;
    // The user clears every record of what was deleted, those still held with their rows too.
    QList<qint64> ids;
    for (const Tracked& entry : std::exchange(tracked_, {}))
        if (ids.isEmpty() || ids.last() != entry.id)
            ids << entry.id;
    if (prefs_) {
        auto removal = prefs_->remove(QString::fromLatin1(KillerFile::kPreferenceKey));
        const bool persisted = co_await std::move(removal);
        if (!persisted)
            throw std::runtime_error("The deletion log could not be cleared.");
        auto releasing = release(heldIn_, ids);
        co_await std::move(releasing);
    }
    announce();
}

QCoro::Task<void> KillerFileStore::stageRestore(
    QString marker, KillerFile log, std::optional<RestoreRead> read)
{
    // Kept in memory too while no preferences are bound: the restore adopts it from there.
    staged_ = StagedLog { marker, log, std::move(read) };
    if (!prefs_)
        co_return;
    Json root = Json::object();
    root["marker"] = toStd(marker);
    root["log"] = jsonParse(log.toJsonText());
    auto saving = prefs_->setString(restorePendingKey(), jsonDumpString(root));
    const bool persisted = co_await std::move(saving);
    if (!persisted) {
        // Nothing of it may be written later with some other setting.
        staged_.reset();
        auto removal = prefs_->remove(restorePendingKey());
        co_await std::move(removal);
        throw std::runtime_error("The deletion log of the restore could not be saved.");
    }
}

QCoro::Task<void> KillerFileStore::adoptRestore(QString marker)
{
    if (!staged_ || staged_->marker != marker)
        co_return;
    StagedLog adopted = std::move(*staged_);
    staged_.reset();
    if (adopted.read) {
        // Deletions made while the restore ran (after it read this device's log, before its copy
        // ended) stay deleted: the staged log takes in whatever the live log gained since.
        std::vector<KillerRecord> gained = gainedSince(adopted.read->log, current_);
        current_ = std::move(adopted.log);
        current_.addAll(std::move(gained));
        // The copy let go of the held rows the restore read; any other stays until the log it
        // adopts is saved with its tombstone.
        const QSet<qint64> released(adopted.read->heldIds.cbegin(), adopted.read->heldIds.cend());
        std::erase_if(tracked_, [&released](const Tracked& entry) { return released.contains(entry.id); });
    } else {
        current_ = std::move(adopted.log);
        // The restore's copy let go of the held rows with the log it replaced.
        tracked_.clear();
    }
    const quint64 change = ++changeCount_;
    storedChange_ = change;
    const QPointer<KillerFileStore> self(this);
    if (prefs_) {
        current_.trimToLimit(&trimmed_);
        publishRoom();
        // Both in one write of the preferences file: the live log and the staged copy never
        // disagree on disk. An empty log is stored as none, as clearing it does.
        const QString key = QString::fromLatin1(KillerFile::kPreferenceKey);
        auto saving
            = current_.isEmpty() ? prefs_->remove(key) : prefs_->setUtf8String(key, current_.toJsonUtf8());
        auto removal = prefs_->remove(restorePendingKey());
        const bool saved = co_await std::move(saving);
        const bool removed = co_await std::move(removal);
        if (!self)
            co_return;
        if (!saved || !removed) {
            qWarning()
                << "The deletion log of a restore is live but not saved yet; the next start settles it.";
        } else {
            persistedChange_ = std::max(persistedChange_, change);
            // Rows of deletions made while it ran go once the saved log holds their tombstones.
            auto releasing = releaseStored();
            co_await std::move(releasing);
            if (!self)
                co_return;
        }
    } else {
        publishRoom();
    }
    announce();
}

QCoro::Task<void> KillerFileStore::dropRestore(QString marker)
{
    if (!staged_ || staged_->marker != marker)
        co_return;
    staged_.reset();
    if (prefs_) {
        // A copy left behind is dropped at the next start all the same: the database lacks its mark.
        auto removal = prefs_->remove(restorePendingKey());
        co_await std::move(removal);
    }
}

bool KillerFileStore::hasPendingRestore() const
{
    return staged_.has_value() || (prefs_ && prefs_->containsKey(restorePendingKey()));
}

QCoro::Task<void> KillerFileStore::settleRestore(std::optional<QString> committedMarker)
{
    // A restore of this process under way settles its own log when its copy has ended.
    if (staged_ || !prefs_ || !prefs_->containsKey(restorePendingKey()))
        co_return;
    const std::optional<StagedRestore> staged = readStaged(*prefs_);
    if (staged && committedMarker && staged->marker == *committedMarker) {
        staged_ = StagedLog { staged->marker, staged->log };
        // Saved as the live log, the staged copy removed in the same write.
        auto adopting = adoptRestore(staged->marker);
        co_await std::move(adopting);
        co_return;
    }
    staged_.reset();
    auto removal = prefs_->remove(restorePendingKey());
    co_await std::move(removal);
}

void KillerFileStore::dispose()
{
    disposed_ = true;
}

KillerFileService& KillerFileService::instance()
{
    static KillerFileService* service = new KillerFileService();
    return *service;
}

const di::AsyncProvider<KillerFileStore*> killerFileStoreProvider(
    "killerFileStoreProvider", [](di::Ref ref) -> QCoro::Task<KillerFileStore*> {
        auto reading = ref.watchAsync(sharedPrefsProvider);
        auto prefs = co_await std::move(reading);
        KillerFileStore* store = &KillerFileService::instance();
        auto attaching = store->attach(prefs);
        co_await std::move(attaching);
        // A restore cut short between its commit and its log: the database says which log goes
        // with its rows. Read, not watched: the log lives for the process, whatever reopens the
        // database.
        if (store->hasPendingRestore()) {
            auto opening = ref.container().readAsync(databaseProvider);
            std::shared_ptr<Database> db = co_await std::move(opening);
            auto reading = db->run([](SqlExecutor& sql) { return RestoreMarker::read(sql); });
            const std::optional<QString> marker = co_await std::move(reading);
            auto settling = store->settleRestore(marker);
            co_await std::move(settling);
        }
        co_return store;
    });
