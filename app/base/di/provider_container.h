#pragma once

#include "base/di/provider.h"
#include "base/signal_wait.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace di {

// One node of the dependency graph: a provider, or one key of a family.
struct NodeId {
    const ProviderBase* provider = nullptr;
    QString key;
    bool operator<(const NodeId& o) const
    {
        return provider != o.provider ? std::less<const ProviderBase*>()(provider, o.provider) : key < o.key;
    }
    bool operator==(const NodeId& o) const { return provider == o.provider && key == o.key; }
};

// Emits once when an asynchronous creation settles; waiting readers resume on it.
class PendingCreation : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

// Owns every long-lived service of the app. Values are created lazily on first read; a read
// made from inside a creation records a dependency, so invalidating a provider also drops
// everything built from it. Only used on the UI thread.
class ProviderContainer : public QObject {
    Q_OBJECT
public:
    explicit ProviderContainer(QObject* parent = nullptr);
    ~ProviderContainer() override;

    template <class T> T read(const Provider<T>& provider);

    template <class T> QCoro::Task<T> readAsync(const AsyncProvider<T>& provider);
    // The value of an asynchronous provider when it has one now; none while it is still being
    // created, failed, or was never read (this starts no creation).
    template <class T> std::optional<T> readLoaded(const AsyncProvider<T>& provider) const;

    template <class T> T read(const StateProvider<T>& provider);
    template <class T> void setState(const StateProvider<T>& provider, T value);

    template <class T> std::shared_ptr<T> get(const Family<T>& family, const QString& key);

    // Replaces a provider's creation (tests); must happen before the first read.
    template <class T>
    void overrideProvider(const Provider<T>& provider, typename Provider<T>::Create create);
    template <class T>
    void overrideProvider(const AsyncProvider<T>& provider, typename AsyncProvider<T>::Create create);

    // Drops the cached value, runs its dispose actions, drops its dependents likewise and
    // tells watchers. For a family without a key: every entry of the family.
    void invalidate(const ProviderBase& provider);
    void invalidate(const ProviderBase& provider, const QString& key);

    bool hasValue(const ProviderBase& provider, const QString& key = {}) const;

    // Calls `callback` (in `context`'s lifetime) whenever the provider, or a key of the family,
    // is invalidated or its state changes.
    QMetaObject::Connection onInvalidated(
        const ProviderBase& provider, QObject* context, std::function<void(const QString& key)> callback);

Q_SIGNALS:
    void invalidated(const di::ProviderBase* provider, const QString& key);

private:
    friend class Ref;

    enum class Status { empty, loading, ready, failed };
    struct Entry {
        Status status = Status::empty;
        std::shared_ptr<void> value; // holds a T (plain, async, state) or a weak_ptr<T> (family)
        std::shared_ptr<void> keepAlive; // family entries that outlive their holders
        std::exception_ptr error;
        std::vector<NodeId> dependents;
        // Values built without this one because it was not there yet: built again once it is.
        std::vector<NodeId> waitingReaders;
        std::vector<std::function<void()>> disposers;
        std::shared_ptr<PendingCreation> pending;
        quint64 generation = 0;
        bool creating = false;
    };

    Entry& entry(const NodeId& id) { return entries_[id]; }
    void addDependency(const NodeId& dependency, const NodeId& dependent);
    void addWaitingReader(const NodeId& dependency, const NodeId& reader);
    // After a creation settled: drops what was built while it was missing.
    void releaseWaitingReaders(const NodeId& id);
    void dispose(Entry& e);
    static void runDisposer(const std::function<void()>& action);
    void invalidateNode(const NodeId& id, std::vector<NodeId>& done);
    [[noreturn]] static void throwCycle(const ProviderBase& provider);

    std::map<NodeId, Entry> entries_;
    QHash<const ProviderBase*, std::shared_ptr<void>> overrides_;
};

// What a creation receives: reads that record dependencies, and dispose hooks. An asynchronous
// creation may outlive its value (the entry was invalidated) or its container (destroyed while
// a job was pending); a Ref keeps working after either without touching what is gone.
class Ref {
public:
    Ref(ProviderContainer* container, NodeId self, quint64 generation)
        : container_(container)
        , self_(std::move(self))
        , generation_(generation)
    {
    }

    // Throws once the container is gone.
    ProviderContainer& container() const { return alive(); }

    template <class T> T watch(const Provider<T>& provider) const
    {
        ProviderContainer& owner = alive();
        dependOn(provider);
        return owner.read(provider);
    }
    template <class T> QCoro::Task<T> watchAsync(const AsyncProvider<T>& provider) const
    {
        ProviderContainer& owner = alive();
        dependOn(provider);
        return owner.readAsync(provider);
    }
    template <class T> T watch(const StateProvider<T>& provider) const
    {
        ProviderContainer& owner = alive();
        dependOn(provider);
        return owner.read(provider);
    }
    // The asynchronous provider's value when it is there now, else none; either way this value
    // is built again when that one changes, and also once it settles when it was missing.
    template <class T> std::optional<T> watchLoaded(const AsyncProvider<T>& provider) const
    {
        ProviderContainer& owner = alive();
        dependOn(provider);
        std::optional<T> value = owner.readLoaded(provider);
        if (!value && isCurrent())
            owner.addWaitingReader({ &provider, {} }, self_);
        return value;
    }

    // Runs when this value is dropped (invalidation, family disposal, container destruction).
    // A value that was dropped while its creation still ran has nobody left to run the action
    // later, so then it runs at once.
    void onDispose(std::function<void()> action) const;

    // False once this creation's entry was invalidated or its container destroyed: whatever it
    // still builds is stale and will not be cached.
    bool isCurrent() const { return currentEntry() != nullptr; }

private:
    ProviderContainer& alive() const;
    ProviderContainer::Entry* currentEntry() const;
    // A stale creation must not tie the entry's newer value to what it reads.
    void dependOn(const ProviderBase& provider) const;

    QPointer<ProviderContainer> container_;
    NodeId self_;
    quint64 generation_ = 0;
};

// ---- template definitions ---------------------------------------------------------------

template <class T> T ProviderContainer::read(const Provider<T>& provider)
{
    const NodeId id { &provider, {} };
    Entry& e = entry(id);
    if (e.status == Status::ready)
        return *std::static_pointer_cast<T>(e.value);
    if (e.creating)
        throwCycle(provider);
    e.creating = true;
    const auto create = overrides_.contains(&provider)
        ? *std::static_pointer_cast<typename Provider<T>::Create>(overrides_.value(&provider))
        : provider.create;
    try {
        auto value = std::make_shared<T>(create(Ref(this, id, e.generation)));
        Entry& after = entry(id);
        after.creating = false;
        after.value = value;
        after.status = Status::ready;
        return *value;
    } catch (...) {
        entry(id).creating = false;
        throw;
    }
}

template <class T> QCoro::Task<T> ProviderContainer::readAsync(const AsyncProvider<T>& provider)
{
    const NodeId id { &provider, {} };
    QPointer<ProviderContainer> self(this);
    {
        Entry& e = entry(id);
        if (e.status == Status::ready) {
            T copy = *std::static_pointer_cast<T>(e.value);
            co_return copy;
        }
        if (e.status == Status::failed)
            std::rethrow_exception(e.error);
    }
    while (entry(id).status == Status::loading) {
        auto pending = entry(id).pending;
        auto settled = signalWait(pending.get(), &PendingCreation::settled);
        co_await std::move(settled);
        if (!self)
            throw std::runtime_error("provider container destroyed");
        Entry& e = entry(id);
        if (e.status == Status::ready) {
            T copy = *std::static_pointer_cast<T>(e.value);
            co_return copy;
        }
        if (e.status == Status::failed)
            std::rethrow_exception(e.error);
        // Invalidated while loading: wait for a newer creation, or build afresh below.
    }

    auto pending = std::make_shared<PendingCreation>();
    quint64 generation = 0;
    {
        Entry& e = entry(id);
        e.status = Status::loading;
        e.pending = pending;
        generation = e.generation;
    }
    const auto create = overrides_.contains(&provider)
        ? *std::static_pointer_cast<typename AsyncProvider<T>::Create>(overrides_.value(&provider))
        : provider.create;

    std::shared_ptr<T> value;
    std::exception_ptr error;
    try {
        // GCC 12 may destroy temporaries of a co_await expression twice: build the task first.
        auto creation = create(Ref(this, id, generation));
        value = std::make_shared<T>(co_await std::move(creation));
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        Entry& e = entry(id);
        // A result that lands after an invalidation is handed to its own readers but not
        // cached: the next read builds again from the new inputs.
        if (e.generation == generation) {
            e.pending.reset();
            if (error) {
                e.status = Status::failed;
                e.error = error;
            } else {
                e.status = Status::ready;
                e.value = value;
            }
            releaseWaitingReaders(id);
        }
    }
    Q_EMIT pending->settled();
    if (error)
        std::rethrow_exception(error);
    // QCoro 0.8 moves out of a non-const lvalue handed to co_return; give it a copy so the
    // cached value stays intact.
    T result = *value;
    co_return result;
}

template <class T> std::optional<T> ProviderContainer::readLoaded(const AsyncProvider<T>& provider) const
{
    auto it = entries_.find(NodeId { &provider, {} });
    if (it == entries_.end() || it->second.status != Status::ready)
        return std::nullopt;
    return *std::static_pointer_cast<T>(it->second.value);
}

template <class T> T ProviderContainer::read(const StateProvider<T>& provider)
{
    const NodeId id { &provider, {} };
    Entry& e = entry(id);
    if (e.status != Status::ready) {
        auto value = std::make_shared<T>(provider.initial(Ref(this, id, e.generation)));
        Entry& after = entry(id);
        after.value = value;
        after.status = Status::ready;
        return *value;
    }
    return *std::static_pointer_cast<T>(e.value);
}

template <class T> void ProviderContainer::setState(const StateProvider<T>& provider, T value)
{
    const NodeId id { &provider, {} };
    std::vector<NodeId> dependents;
    {
        Entry& e = entry(id);
        e.value = std::make_shared<T>(std::move(value));
        e.status = Status::ready;
        dependents.swap(e.dependents);
    }
    std::vector<NodeId> done { id };
    for (const NodeId& d : dependents)
        invalidateNode(d, done);
    Q_EMIT invalidated(&provider, {});
}

template <class T> std::shared_ptr<T> ProviderContainer::get(const Family<T>& family, const QString& key)
{
    const NodeId id { &family, key };
    {
        Entry& e = entry(id);
        if (e.status == Status::ready) {
            if (auto alive = std::static_pointer_cast<std::weak_ptr<T>>(e.value)->lock())
                return alive;
        }
        if (e.creating)
            throwCycle(family);
        e.creating = true;
    }
    std::shared_ptr<T> created;
    try {
        created = family.create(Ref(this, id, entry(id).generation), key);
    } catch (...) {
        entry(id).creating = false;
        throw;
    }
    // Handed-out pointers share one control block whose deleter disposes the entry; the
    // entry itself only keeps a weak reference unless the family keeps entries alive.
    QPointer<ProviderContainer> self(this);
    Entry& e = entry(id);
    const quint64 generation = e.generation;
    std::shared_ptr<T> handle(created.get(), [self, id, generation, created](T*) mutable {
        if (self) {
            auto it = self->entries_.find(id);
            if (it != self->entries_.end() && it->second.generation == generation) {
                self->dispose(it->second);
                it->second.status = Status::empty;
                it->second.value.reset();
            }
        }
        created.reset();
    });
    e.creating = false;
    e.status = Status::ready;
    e.value = std::make_shared<std::weak_ptr<T>>(handle);
    if (family.lifetime == FamilyLifetime::keepAlive)
        e.keepAlive = handle;
    return handle;
}

template <class T>
void ProviderContainer::overrideProvider(const Provider<T>& provider, typename Provider<T>::Create create)
{
    overrides_.insert(&provider, std::make_shared<typename Provider<T>::Create>(std::move(create)));
}

template <class T>
void ProviderContainer::overrideProvider(
    const AsyncProvider<T>& provider, typename AsyncProvider<T>::Create create)
{
    overrides_.insert(&provider, std::make_shared<typename AsyncProvider<T>::Create>(std::move(create)));
}

} // namespace di
