#include "data/deletion_log/killer_file_store.h"

#include "base/di/provider_container.h"
#include "core/shared_prefs_provider.h"
#include "platform/shared_preferences.h"

#include <stdexcept>

KillerFileStore::KillerFileStore(QObject* parent)
    : QObject(parent)
{
}

void KillerFileStore::announce()
{
    if (!disposed_)
        Q_EMIT changes(current_);
}

QCoro::Task<void> KillerFileStore::attach(std::shared_ptr<SharedPreferences> prefs)
{
    prefs_ = prefs;
    auto loading = KillerFile::load(prefs);
    current_ = co_await std::move(loading);
    announce();
}

QCoro::Task<void> KillerFileStore::flush()
{
    if (prefs_) {
        auto saving = current_.save(prefs_);
        co_await std::move(saving);
    }
    announce();
}

QCoro::Task<void> KillerFileStore::recordConversationDelete(
    QString conversationId, std::optional<qint64> atUtcMs)
{
    const KillerRecord record = atUtcMs
        ? KillerRecord(QStringLiteral("conversation"), conversationId, std::nullopt, *atUtcMs)
        : KillerRecord::conversation(conversationId);
    if (!current_.add(record))
        co_return;
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::recordMessageDelete(
    QString conversationId, QString messageId, std::optional<qint64> atUtcMs)
{
    if (!current_.add(KillerRecord::message(conversationId, messageId, atUtcMs)))
        co_return;
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::recordMessageDeletes(
    QString conversationId, QStringList messageIds, qint64 atUtcMs)
{
    // One id the log holds already says nothing of the others: each is added, and the log is
    // saved once when any of them changed it.
    bool changed = false;
    for (const QString& messageId : messageIds)
        changed = current_.add(KillerRecord::message(conversationId, messageId, atUtcMs)) || changed;
    if (!changed)
        co_return;
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::recordAll(std::vector<KillerRecord> records)
{
    bool changed = false;
    for (const KillerRecord& record : records)
        changed = current_.add(record) || changed;
    if (!changed)
        co_return;
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::replaceWith(KillerFile file)
{
    current_ = std::move(file);
    auto flushing = flush();
    co_await std::move(flushing);
}

QCoro::Task<void> KillerFileStore::clearLocal()
{
    current_ = KillerFile();
    if (prefs_) {
        auto removal = prefs_->remove(QString::fromLatin1(KillerFile::kPreferenceKey));
        const bool persisted = co_await std::move(removal);
        if (!persisted)
            throw std::runtime_error("The deletion log could not be cleared.");
    }
    announce();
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
        co_return store;
    });
