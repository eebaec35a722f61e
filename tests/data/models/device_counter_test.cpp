#include "data/models/arriving_counters.h"
#include "data/models/chat_message.h"
#include "data/models/device_counter.h"
#include "data/models/device_counter_error.h"
#include "data/models/device_counter_file.h"
#include "data/models/important_memory.h"
#include "data/models/session_summary.h"
#include "support/test_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <functional>
#include <gtest/gtest.h>

// This device's write counter: kept in a file of its own, handed out from a reservation written
// ahead on the window's thread, never back after a restart, never pinned from outside, and the
// one counter every versioned record of this device ticks.
namespace {

class DeviceCounterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A device of its own: the counter is the process's.
        device = QStringLiteral("dev-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        file = QDir(TestHomeListener::home()).filePath(QStringLiteral("device_counter.json"));
    }
    void TearDown() override { DeviceCounter::instance().reset(); }

    static qint64 tick(const QString& id) { return VectorClock().tick(id).counter(id); }
    qint64 stored() const { return DeviceCounterFile::read(file, device).value_or(-1); }

    QString device;
    QString file;
};

TEST_F(DeviceCounterTest, ARestartGoesOnPastEveryCounterHandedOut)
{
    struct Case {
        int ticks;
        bool windowThreadTurns; // whether the queued refills had their turn
    };
    const Case cases[] = {
        { 1, false },
        { 1, true },
        { int(DeviceCounter::kReservation / 2), false },
        { int(DeviceCounter::kReservation), false },
        { int(DeviceCounter::kReservation) + 1, true },
        { 3 * int(DeviceCounter::kReservation) + 5, false },
        { 3 * int(DeviceCounter::kReservation) + 5, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ticks << " ticks, refills run: " << c.windowThreadTurns);
        QFile::remove(file);
        DeviceCounter::instance().reset();
        ASSERT_FALSE(DeviceCounter::instance().load(device, file)) << "no counter kept yet";
        DeviceCounter::instance().start(device, 7, file);
        qint64 last = 0;
        for (int i = 0; i < c.ticks; ++i) {
            last = tick(device);
            if (c.windowThreadTurns)
                QCoreApplication::processEvents();
        }
        EXPECT_GT(last, 7);
        // The process ends here, whatever it had not written yet; the next one loads the file.
        DeviceCounter::instance().reset();
        ASSERT_TRUE(DeviceCounter::instance().load(device, file));
        EXPECT_GT(tick(device), last);
    }
}

TEST_F(DeviceCounterTest, TheNextBoundIsWrittenAheadByTheWindowsThreadNotByTheTick)
{
    DeviceCounter::instance().start(device, 0, file);
    const qint64 first = stored();
    EXPECT_EQ(first, DeviceCounter::kReservation);
    // Past half of the reservation the next bound is asked for, not written by the tick.
    for (qint64 i = 0; i < DeviceCounter::kReservation / 2 + 1; ++i)
        tick(device);
    EXPECT_EQ(stored(), first);
    QCoreApplication::processEvents();
    EXPECT_EQ(stored(), DeviceCounter::kReservation / 2 + 1 + DeviceCounter::kReservation);
    EXPECT_EQ(DeviceCounter::instance().reserved(device), stored());
}

TEST_F(DeviceCounterTest, ACounterFromOutsideNeverPinsTheNextTick)
{
    const qint64 ceiling = DeviceCounter::kArrivalCeiling;
    ASSERT_LE(ceiling, VectorClock::kMaxCounter / 2) << "room for 2^61 writes of this device past it";
    DeviceCounter::instance().start(device, 5, file);
    Json pinned = Json::object();
    pinned["other"] = 3;
    pinned[device.toStdString()] = VectorClock::kMaxCounter;
    const VectorClock arriving = VectorClock::fromJson(pinned);

    ArrivingCounters counters(device);
    const std::optional<VectorClock> held = counters.held(arriving);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->counter(device), ceiling);
    EXPECT_EQ(held->counter(QStringLiteral("other")), 3);
    EXPECT_EQ(held->entries().first().first, QStringLiteral("other")) << "the clock keeps its order";
    counters.raise();
    EXPECT_EQ(DeviceCounter::instance().highWater(device), ceiling);
    EXPECT_GE(stored(), ceiling) << "kept before the rows that carried it are";

    // A vector that still holds the largest counter (a conflict's stored version) ticks past
    // the mark, not to the largest counter.
    EXPECT_EQ(arriving.tick(device).counter(device), ceiling + 1);
    EXPECT_EQ(tick(device), ceiling + 2);
    DeviceCounter::instance().raise(device, VectorClock::kMaxCounter);
    EXPECT_EQ(tick(device), ceiling + 3) << "a second arrival raises nothing past the ceiling";
    // Nothing from outside ever lowers it either.
    DeviceCounter::instance().raise(device, 2);
    EXPECT_EQ(DeviceCounter::instance().highWater(device), ceiling + 3);
}

TEST_F(DeviceCounterTest, MemoryPointsAndSummariesTickTheDeviceWideCounter)
{
    DeviceCounter::instance().start(device, 0, file);
    const ChatMessage message
        = ChatMessage::create(QStringLiteral("一"), QStringLiteral("c"), device, MessageRole::user);
    const ImportantMemory memory
        = ImportantMemory::create(QStringLiteral("c"), device, QStringLiteral("记忆"), {}, 0.5);
    const SessionSummary summary
        = SessionSummary::create(QStringLiteral("c"), device, 1, QStringLiteral("摘要"));
    const ImportantMemory edited = memory.edit(device, { .newSummary = QStringLiteral("改过的记忆") });
    const ImportantMemory used = edited.markUsed(device);
    const SessionSummary rewritten = summary.edit(device, QStringLiteral("改过的摘要"));
    const qint64 counters[] = {
        message.versionVector().counter(device),
        memory.versionVector().counter(device),
        summary.versionVector().counter(device),
        edited.versionVector().counter(device),
        used.versionVector().counter(device),
        rewritten.versionVector().counter(device),
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(counters[i], i + 1) << "write " << i;
    // Another device's entry is still that record's own business.
    EXPECT_EQ(memory.edit(QStringLiteral("other"), {}).versionVector().counter(QStringLiteral("other")), 1);
}

TEST_F(DeviceCounterTest, OnlyAFileOfThisDeviceHoldsItsCounter)
{
    struct Case {
        const char* name;
        QByteArray text; // %1 stands for this device
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        { "kept", R"({"device":"%1","reserved":4096})", 4096 },
        { "another device", R"({"device":"dev-other","reserved":4096})", std::nullopt },
        { "not JSON", "garbage", std::nullopt },
        { "no counter", R"({"device":"%1"})", std::nullopt },
        { "a text counter", R"({"device":"%1","reserved":"4096"})", std::nullopt },
        { "negative", R"({"device":"%1","reserved":-1})", std::nullopt },
        { "past the largest counter", R"({"device":"%1","reserved":4611686018427387905})", std::nullopt },
        { "past 64 bits", R"({"device":"%1","reserved":18446744073709551615})", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QString::fromUtf8(c.text).replace(QStringLiteral("%1"), device).toUtf8());
        out.close();
        EXPECT_EQ(DeviceCounterFile::read(file, device), c.expected);
        EXPECT_EQ(DeviceCounter::instance().load(device, file), c.expected.has_value());
    }
    QFile::remove(file);
    EXPECT_EQ(DeviceCounterFile::read(file, device), std::nullopt);
    ASSERT_TRUE(DeviceCounterFile::write(file, device, 12));
    EXPECT_EQ(DeviceCounterFile::read(file, device), 12);
}

// A reservation that cannot be written stops the write that needed it, with the user's words,
// instead of handing out counters a restart would hand out again.
TEST_F(DeviceCounterTest, AReservationThatCannotBeWrittenStopsTheWrite)
{
    const QDir home(TestHomeListener::home());
    const QString folder = home.filePath(device + QStringLiteral("-root"));
    const QString kept = QDir(folder).filePath(QStringLiteral("device_counter.json"));
    // The data folder becomes a plain file: nothing can be written inside it any more.
    const auto breakFolder = [&] {
        QFile::remove(kept);
        QDir().rmdir(folder);
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    };
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        { "from the start",
            [&] {
                breakFolder();
                DeviceCounter::instance().start(device, 7, kept);
                EXPECT_THROW(tick(device), DeviceCounterError);
                EXPECT_THROW(tick(device), DeviceCounterError) << "every later write stops too";
            } },
        { "when the reservation runs out",
            [&] {
                DeviceCounter::instance().start(device, 7, kept);
                const qint64 bound = DeviceCounterFile::read(kept, device).value_or(-1);
                ASSERT_GT(bound, 7);
                breakFolder();
                qint64 last = 0;
                bool stopped = false;
                // The window's thread never gets its turn here: the tick at the bound writes.
                for (qint64 i = 0; i < 2 * DeviceCounter::kReservation && !stopped; ++i) {
                    try {
                        last = tick(device);
                    } catch (const DeviceCounterError& error) {
                        stopped = true;
                        EXPECT_TRUE(
                            QString::fromStdString(error.what()).contains(QStringLiteral("已停止写入")));
                    }
                }
                EXPECT_TRUE(stopped);
                EXPECT_LE(last, bound) << "no counter past what the file holds was handed out";
            } },
        { "for a counter that arrives past the bound",
            [&] {
                DeviceCounter::instance().start(device, 7, kept);
                breakFolder();
                EXPECT_THROW(DeviceCounter::instance().raise(device, 5 * DeviceCounter::kReservation),
                    DeviceCounterError);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceCounter::instance().reset();
        QFile::remove(folder);
        QDir().mkpath(folder);
        c.run();
    }
    QFile::remove(folder);
}

} // namespace
