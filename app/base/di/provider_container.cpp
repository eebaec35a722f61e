#include "base/di/provider_container.h"

#include <algorithm>
#include <stdexcept>

namespace di {

ProviderContainer::ProviderContainer(QObject* parent)
    : QObject(parent)
{
}

ProviderContainer::~ProviderContainer()
{
    // Move the entries out first: dispose actions and family deleters that run now must see
    // an empty container rather than a map in the middle of destruction.
    std::map<NodeId, Entry> entries;
    entries.swap(entries_);
    for (auto& [id, e] : entries)
        dispose(e);
}

void ProviderContainer::throwCycle(const ProviderBase& provider)
{
    throw std::logic_error(std::string("Provider read itself while being created: ") + provider.name());
}

void ProviderContainer::addDependency(const NodeId& dependency, const NodeId& dependent)
{
    auto& dependents = entry(dependency).dependents;
    if (std::find(dependents.begin(), dependents.end(), dependent) == dependents.end())
        dependents.push_back(dependent);
}

void ProviderContainer::addWaitingReader(const NodeId& dependency, const NodeId& reader)
{
    auto& readers = entry(dependency).waitingReaders;
    if (std::find(readers.begin(), readers.end(), reader) == readers.end())
        readers.push_back(reader);
}

void ProviderContainer::releaseWaitingReaders(const NodeId& id)
{
    std::vector<NodeId> readers;
    readers.swap(entry(id).waitingReaders);
    std::vector<NodeId> done { id };
    for (const NodeId& reader : readers)
        invalidateNode(reader, done);
}

void ProviderContainer::runDisposer(const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        // A failing dispose action must not keep the rest from running.
    }
}

void ProviderContainer::dispose(Entry& e)
{
    auto disposers = std::move(e.disposers);
    e.disposers.clear();
    for (auto it = disposers.rbegin(); it != disposers.rend(); ++it)
        runDisposer(*it);
}

bool ProviderContainer::hasValue(const ProviderBase& provider, const QString& key) const
{
    auto it = entries_.find(NodeId { &provider, key });
    return it != entries_.end() && it->second.status == Status::ready;
}

void ProviderContainer::invalidateNode(const NodeId& id, std::vector<NodeId>& done)
{
    if (std::find(done.begin(), done.end(), id) != done.end())
        return;
    done.push_back(id);
    auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    Entry& e = it->second;
    dispose(e);
    std::vector<NodeId> dependents;
    dependents.swap(e.dependents);
    // Those readers also depend on it and are dropped with the dependents below.
    e.waitingReaders.clear();
    ++e.generation;
    // A loading creation keeps running for its own readers; the bumped generation stops it
    // from caching its now stale result.
    e.status = Status::empty;
    e.pending.reset();
    e.value.reset();
    e.keepAlive.reset();
    e.error = nullptr;
    for (const NodeId& d : dependents)
        invalidateNode(d, done);
    Q_EMIT invalidated(id.provider, id.key);
}

void ProviderContainer::invalidate(const ProviderBase& provider)
{
    std::vector<NodeId> done;
    std::vector<NodeId> targets;
    for (const auto& [id, e] : entries_) {
        if (id.provider == &provider)
            targets.push_back(id);
    }
    if (targets.empty()) {
        Q_EMIT invalidated(&provider, {});
        return;
    }
    for (const NodeId& id : targets)
        invalidateNode(id, done);
}

void ProviderContainer::invalidate(const ProviderBase& provider, const QString& key)
{
    const NodeId id { &provider, key };
    if (!entries_.count(id)) {
        Q_EMIT invalidated(&provider, key);
        return;
    }
    std::vector<NodeId> done;
    invalidateNode(id, done);
}

QMetaObject::Connection ProviderContainer::onInvalidated(
    const ProviderBase& provider, QObject* context, std::function<void(const QString&)> callback)
{
    const ProviderBase* target = &provider;
    return connect(this, &ProviderContainer::invalidated, context,
        [target, callback = std::move(callback)](const ProviderBase* p, const QString& key) {
            if (p == target)
                callback(key);
        });
}

ProviderContainer& Ref::alive() const
{
    if (!container_)
        throw std::runtime_error("provider container destroyed");
    return *container_;
}

ProviderContainer::Entry* Ref::currentEntry() const
{
    // While the container is being destroyed its entries are already moved out, so every
    // creation counts as stale then too.
    if (!container_)
        return nullptr;
    auto it = container_->entries_.find(self_);
    if (it == container_->entries_.end() || it->second.generation != generation_)
        return nullptr;
    return &it->second;
}

void Ref::dependOn(const ProviderBase& provider) const
{
    if (isCurrent())
        container_->addDependency({ &provider, {} }, self_);
}

void Ref::onDispose(std::function<void()> action) const
{
    if (ProviderContainer::Entry* e = currentEntry()) {
        e->disposers.push_back(std::move(action));
        return;
    }
    ProviderContainer::runDisposer(action);
}

} // namespace di
