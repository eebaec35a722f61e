/*
 * Exercises a container that creates values on first read, caches them, and drops them with their
 * dependents on invalidation. The providers are shared by the tests and count their creations and
 * disposals in globals, so a test reads, invalidates or releases something and then compares the
 * counts. Asynchronous creations suspend on timers, which lets a test act on the container while
 * they are unfinished. Families add keyed entries whose lifetime follows their holders or the
 * container.
 */
#include "base/di/provider_container.h"
#include "support/qt_helpers.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace di;

namespace {
int g_baseCreations = 0;
int g_derivedCreations = 0;
int g_baseDisposals = 0;
int g_asyncCreations = 0;
int g_asyncFailures = 0;

const Provider<int> baseProvider("base", [](Ref ref) {
    ++g_baseCreations;
    // Registered during creation and run when the value is dropped, so the count shows that an
    // invalidation really disposed of the old value.
    ref.onDispose([] { ++g_baseDisposals; });
    return 40;
});
const Provider<int> derivedProvider("derived", [](Ref ref) {
    ++g_derivedCreations;
    // Reading through watch is what ties this value to the base: invalidating the base drops this
    // one too. The result is 40 + 2 = 42.
    return ref.watch(baseProvider) + 2;
});
const Provider<int> unrelatedProvider("unrelated", [](Ref) { return 7; });

const AsyncProvider<QString> slowProvider("slow", [](Ref) -> QCoro::Task<QString> {
    ++g_asyncCreations;
    QTimer timer;
    // The delay keeps the creation suspended after readAsync returns, so a second read or an
    // invalidation can arrive while it is still loading.
    timer.start(20);
    co_await timer;
    co_return QStringLiteral("ready");
});

const AsyncProvider<int> failingProvider("failing", [](Ref) -> QCoro::Task<int> {
    ++g_asyncFailures;
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("cannot open");
});

// Creations of gatedProvider wait on their gate until the test opens it, so a test decides
// exactly what happens to the container while they are suspended.
std::vector<QTimer*> g_gates;
int g_gatedDisposals = 0;

const AsyncProvider<int> gatedProvider("gated", [](Ref ref) -> QCoro::Task<int> {
    QTimer gate;
    gate.setSingleShot(true);
    gate.start(std::chrono::hours(1));
    // The timer lives in the coroutine's frame, so this pointer is good only while the creation is
    // unfinished. The hour is never waited for; openGates restarts the timer.
    g_gates.push_back(&gate);
    co_await gate;
    // Registered after the suspension on purpose: by now the entry may be invalidated or the
    // container gone, and the action must still run for this value.
    ref.onDispose([] { ++g_gatedDisposals; });
    co_return ref.watch(unrelatedProvider) + 1;
});

void openGates()
{
    // The list is emptied first because the pointers dangle once the creations finish. start(0)
    // fires from the event loop, so no creation resumes inside this loop.
    for (QTimer* gate : std::exchange(g_gates, {}))
        gate->start(0);
}

int g_peekCreations = 0;
// Uses the gated value when it is there and goes on without it otherwise.
const Provider<int> peekingProvider("peeking", [](Ref ref) {
    ++g_peekCreations;
    // watchLoaded gives an empty optional while the gated value is missing or loading, so -1 marks
    // a value built without it.
    return ref.watchLoaded(gatedProvider).value_or(-1);
});

const StateProvider<int> counterState("counter", [](Ref) { return 1; });
const Provider<int> doubledProvider("doubled", [](Ref ref) { return ref.watch(counterState) * 2; });

struct Session {
    explicit Session(QString id)
        : id(std::move(id))
    {
    }
    // Counts real destructions, which tells an entry dropped by the container from an object still
    // held elsewhere.
    ~Session() { ++destroyed; }
    QString id;
    static inline int destroyed = 0;
};
int g_sessionDisposals = 0;
const Family<Session> sessionFamily("session", [](Ref ref, const QString& key) {
    ref.onDispose([] { ++g_sessionDisposals; });
    return std::make_shared<Session>(key);
});
const Family<Session> keptFamily(
    "kept", [](Ref, const QString& key) { return std::make_shared<Session>(key); },
    FamilyLifetime::keepAlive);
const Family<int> familyOnBase(
    "familyOnBase", [](Ref ref, const QString&) { return std::make_shared<int>(ref.watch(baseProvider)); });

class ProviderContainerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Globals outlive a test, so they are reset before each one; otherwise exact counts would
        // depend on the order of the tests.
        g_baseCreations = g_derivedCreations = g_baseDisposals = g_asyncCreations = g_asyncFailures = 0;
        g_sessionDisposals = 0;
        Session::destroyed = 0;
        g_gates.clear();
        g_gatedDisposals = 0;
        g_peekCreations = 0;
    }
    // GoogleTest builds a new fixture for each test, so no cached value or listener carries over.
    ProviderContainer container;
};
} // namespace

TEST_F(ProviderContainerTest, CreatesOnceAndRebuildsAfterInvalidationWithCascade)
{
    EXPECT_EQ(container.read(derivedProvider), 42);
    EXPECT_EQ(container.read(derivedProvider), 42);
    EXPECT_EQ(container.read(unrelatedProvider), 7);
    EXPECT_EQ(g_baseCreations, 1);
    EXPECT_EQ(g_derivedCreations, 1);

    std::vector<QString> seen;
    QObject context;
    container.onInvalidated(derivedProvider, &context, [&](const QString&) { seen.push_back("derived"); });
    container.onInvalidated(
        unrelatedProvider, &context, [&](const QString&) { seen.push_back("unrelated"); });

    // Only the base is named, yet the derived value goes with it, while the unrelated one stays
    // cached and its listener stays silent.
    container.invalidate(baseProvider);
    EXPECT_EQ(g_baseDisposals, 1);
    EXPECT_FALSE(container.hasValue(derivedProvider));
    EXPECT_TRUE(container.hasValue(unrelatedProvider));
    EXPECT_EQ(seen, std::vector<QString> { "derived" });

    EXPECT_EQ(container.read(derivedProvider), 42);
    EXPECT_EQ(g_baseCreations, 2);
    EXPECT_EQ(g_derivedCreations, 2);
}

TEST_F(ProviderContainerTest, ConcurrentFirstReadsShareOneCreation)
{
    auto first = container.readAsync(slowProvider);
    // The first creation is still suspended on its timer here, so this read has to join it; a
    // third read after it settles finds the cached value. One creation serves all three.
    auto second = container.readAsync(slowProvider);
    EXPECT_EQ(await(std::move(first)), "ready");
    EXPECT_EQ(await(std::move(second)), "ready");
    EXPECT_EQ(await(container.readAsync(slowProvider)), "ready");
    EXPECT_EQ(g_asyncCreations, 1);

    container.invalidate(slowProvider);
    EXPECT_EQ(await(container.readAsync(slowProvider)), "ready");
    EXPECT_EQ(g_asyncCreations, 2);
}

TEST_F(ProviderContainerTest, FailureIsCachedUntilInvalidated)
{
    EXPECT_THROW(await(container.readAsync(failingProvider)), std::runtime_error);
    // The second read rethrows the stored failure without running the creation again, which is why
    // the count stays at 1 until the invalidation.
    EXPECT_THROW(await(container.readAsync(failingProvider)), std::runtime_error);
    EXPECT_EQ(g_asyncFailures, 1);
    container.invalidate(failingProvider);
    EXPECT_THROW(await(container.readAsync(failingProvider)), std::runtime_error);
    EXPECT_EQ(g_asyncFailures, 2);
}

TEST_F(ProviderContainerTest, InvalidationWhileLoadingDoesNotCacheTheStaleResult)
{
    auto reading = container.readAsync(slowProvider);
    container.invalidate(slowProvider);
    EXPECT_EQ(await(std::move(reading)), "ready");
    // The reader that was already waiting still gets its result, but that result is not stored, so
    // the next read starts a second creation.
    EXPECT_FALSE(container.hasValue(slowProvider));
    EXPECT_EQ(await(container.readAsync(slowProvider)), "ready");
    EXPECT_EQ(g_asyncCreations, 2);
}

TEST_F(ProviderContainerTest, CreationResumingAfterItsContainerIsGoneStillRunsItsDisposeActions)
{
    auto owned = std::make_unique<ProviderContainer>();
    auto reading = owned->readAsync(gatedProvider);
    ASSERT_EQ(g_gates.size(), 1u);
    // The gate is still closed, so the container dies while the creation is suspended.
    owned.reset();
    openGates();
    // The creation registers its dispose action after the container died (it runs at once),
    // then its next read fails instead of touching freed memory.
    EXPECT_THROW(await(std::move(reading)), std::runtime_error);
    EXPECT_EQ(g_gatedDisposals, 1);
}

TEST_F(ProviderContainerTest, CreationResumingAfterAnInvalidationDisposesOnlyItsOwnValue)
{
    auto stale = container.readAsync(gatedProvider);
    container.invalidate(gatedProvider);
    // The invalidation detached the first creation, so this read starts another instead of joining
    // it, hence two gates. Both later return 7 + 1 = 8.
    auto fresh = container.readAsync(gatedProvider);
    ASSERT_EQ(g_gates.size(), 2u);
    openGates();
    EXPECT_EQ(await(std::move(stale)), 8);
    EXPECT_EQ(await(std::move(fresh)), 8);
    // The stale value was dropped by the invalidation, so its dispose action already ran; the
    // fresh value's waits for the next invalidation.
    EXPECT_EQ(g_gatedDisposals, 1);
    EXPECT_TRUE(container.hasValue(gatedProvider));
    container.invalidate(gatedProvider);
    EXPECT_EQ(g_gatedDisposals, 2);
}

TEST_F(ProviderContainerTest, AValueBuiltWithoutAMissingAsyncValueIsBuiltAgainOnceItSettles)
{
    // Never read: nothing starts it, and the reader goes on without it.
    EXPECT_EQ(container.read(peekingProvider), -1);
    EXPECT_EQ(container.readLoaded(gatedProvider), std::nullopt);

    auto loading = container.readAsync(gatedProvider);
    // Loading still counts as missing: the cached -1 is returned and the reader is not built
    // again.
    EXPECT_EQ(container.read(peekingProvider), -1);
    EXPECT_EQ(g_peekCreations, 1);
    openGates();
    EXPECT_EQ(await(std::move(loading)), 8);
    // No invalidation was requested here; the gated value settling is enough to drop the reader
    // built without it.
    EXPECT_FALSE(container.hasValue(peekingProvider));
    EXPECT_EQ(container.read(peekingProvider), 8);
    EXPECT_EQ(g_peekCreations, 2);

    // Settled values are watched like any other: a change rebuilds the reader once more.
    container.invalidate(gatedProvider);
    EXPECT_FALSE(container.hasValue(peekingProvider));
    // Peeking does not restart the gated creation, so the rebuilt value falls back to -1.
    EXPECT_EQ(container.read(peekingProvider), -1);
    EXPECT_EQ(g_peekCreations, 3);
}

TEST_F(ProviderContainerTest, StateChangeRebuildsDependents)
{
    EXPECT_EQ(container.read(doubledProvider), 2);
    int notified = 0;
    QObject context;
    container.onInvalidated(counterState, &context, [&](const QString&) { ++notified; });
    // The state goes from 1 to 5, so the doubled value goes from 2 to 10. The listener on the
    // state itself hears of the change once.
    container.setState(counterState, 5);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(container.read(doubledProvider), 10);
}

TEST_F(ProviderContainerTest, FamilyEntryIsDisposedWhenTheLastHolderLetsGo)
{
    auto a = container.get(sessionFamily, "conv-a");
    auto again = container.get(sessionFamily, "conv-a");
    EXPECT_EQ(a.get(), again.get());
    auto b = container.get(sessionFamily, "conv-b");
    EXPECT_NE(a.get(), b.get());

    // Both pointers share one entry, so it survives the first release and is disposed of with the
    // second; the entry under the other key is untouched.
    a.reset();
    EXPECT_EQ(Session::destroyed, 0);
    again.reset();
    EXPECT_EQ(Session::destroyed, 1);
    EXPECT_EQ(g_sessionDisposals, 1);
    EXPECT_FALSE(container.hasValue(sessionFamily, "conv-a"));
    EXPECT_TRUE(container.hasValue(sessionFamily, "conv-b"));

    auto fresh = container.get(sessionFamily, "conv-a");
    EXPECT_EQ(fresh->id, "conv-a");
}

TEST_F(ProviderContainerTest, KeepAliveFamilyOutlivesHoldersUntilInvalidated)
{
    // The returned pointer is released at the end of this statement, so the object stays alive
    // only because the container holds it.
    Session* first = container.get(keptFamily, "x").get();
    EXPECT_EQ(container.get(keptFamily, "x").get(), first);
    EXPECT_EQ(Session::destroyed, 0);
    container.invalidate(keptFamily, "x");
    EXPECT_EQ(Session::destroyed, 1);
}

TEST_F(ProviderContainerTest, FamilyEntriesFollowTheirDependencies)
{
    auto held = container.get(familyOnBase, "k");
    EXPECT_EQ(*held, 40);
    QStringList keys;
    QObject context;
    container.onInvalidated(familyOnBase, &context, [&](const QString& key) { keys.push_back(key); });
    // The listener covers the whole family and learns which entry was dropped from the key it is
    // given.
    container.invalidate(baseProvider);
    EXPECT_EQ(keys, QStringList { "k" });
    EXPECT_FALSE(container.hasValue(familyOnBase, "k"));
    held.reset(); // the old holder's release must not touch the rebuilt entry
    auto rebuilt = container.get(familyOnBase, "k");
    EXPECT_EQ(*rebuilt, 40);
    EXPECT_TRUE(container.hasValue(familyOnBase, "k"));
}

TEST_F(ProviderContainerTest, OverridesReplaceCreation)
{
    // Set before anything is read, so the derived creation sees the replacement: 100 + 2 = 102.
    container.overrideProvider(baseProvider, [](Ref) { return 100; });
    EXPECT_EQ(container.read(derivedProvider), 102);
}
