#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace di {

class ProviderContainer;
class Ref;

// Identity of a provider: the address of its (global, immortal) definition object.
class ProviderBase {
public:
    explicit ProviderBase(const char* name)
        : name_(name)
    {
    }
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;
    virtual ~ProviderBase() = default;
    const char* name() const { return name_; }

private:
    const char* name_;
};

// A value computed on first read and cached until invalidated. Services are held as
// Provider<std::shared_ptr<Service>>; plain values are copied out on every read.
template <class T> class Provider : public ProviderBase {
public:
    using Create = std::function<T(Ref)>;
    Provider(const char* name, Create create)
        : ProviderBase(name)
        , create(std::move(create))
    {
    }
    Create create;
};

// A value that takes asynchronous work to build. Concurrent first reads share one creation;
// a failure is cached like a value until the provider is invalidated.
template <class T> class AsyncProvider : public ProviderBase {
public:
    using Create = std::function<QCoro::Task<T>(Ref)>;
    AsyncProvider(const char* name, Create create)
        : ProviderBase(name)
        , create(std::move(create))
    {
    }
    Create create;
};

// A value that callers set; watchers are told through the container's invalidated signal.
template <class T> class StateProvider : public ProviderBase {
public:
    using Initial = std::function<T(Ref)>;
    StateProvider(const char* name, Initial initial)
        : ProviderBase(name)
        , initial(std::move(initial))
    {
    }
    Initial initial;
};

// Objects keyed by a text (a conversation id). An entry lives while somebody holds its
// shared_ptr and is disposed when the last holder lets go, unless the family keeps its
// entries alive for the life of the container.
enum class FamilyLifetime { autoDispose, keepAlive };

template <class T> class Family : public ProviderBase {
public:
    using Create = std::function<std::shared_ptr<T>(Ref, const QString& key)>;
    Family(const char* name, Create create, FamilyLifetime lifetime = FamilyLifetime::autoDispose)
        : ProviderBase(name)
        , create(std::move(create))
        , lifetime(lifetime)
    {
    }
    Create create;
    FamilyLifetime lifetime;
};

} // namespace di
