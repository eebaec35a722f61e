#include "base/live_value.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

TEST(LiveValueTest, FirstValueWaitsForThePublicationOrTheEnd)
{
    struct Case {
        const char* name;
        std::function<void(LiveValue<int>&)> later;
        std::optional<int> expected; // none: the wait fails
    };
    const Case cases[] = {
        { "a publication", [](LiveValue<int>& v) { v.publish(7); }, 7 },
        { "an error before any value",
            [](LiveValue<int>& v) { v.fail(std::make_exception_ptr(std::runtime_error("boom"))); },
            std::nullopt },
        { "closed without a value", [](LiveValue<int>& v) { v.close(); }, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto live = std::make_shared<LiveValue<int>>();
        EXPECT_TRUE(live->isLoading());
        QTimer::singleShot(0, live.get(), [&c, raw = live.get()] { c.later(*raw); });
        if (c.expected)
            EXPECT_EQ(await(firstValue(live)), *c.expected);
        else
            EXPECT_THROW(await(firstValue(live)), std::runtime_error);
    }
}

TEST(LiveValueTest, AnErrorKeepsTheLastValueUntilTheNextOneAndClosingStopsUpdates)
{
    LiveValue<QString> live(QStringLiteral("first"));
    live.fail(std::make_exception_ptr(std::runtime_error("read failed")));
    EXPECT_EQ(live.value(), QStringLiteral("first"));
    EXPECT_EQ(live.errorText(), QStringLiteral("read failed"));
    live.publish(QStringLiteral("second"));
    EXPECT_FALSE(live.hasError());
    live.close();
    live.publish(QStringLiteral("third"));
    EXPECT_EQ(live.value(), QStringLiteral("second"));
}

// Several changes in one turn of the events, a read still to come among them: the wait ends once,
// with the latest value, and the changes it no longer waits for reach nothing of it.
TEST(LiveValueTest, ChangesQueuedTogetherEndTheWaitOnce)
{
    for (int round = 0; round < 200; ++round) {
        auto live = std::make_shared<LiveValue<int>>(0);
        live->markStale();
        QTimer::singleShot(0, live.get(), [raw = live.get()] {
            raw->publish(1, false);
            raw->publish(2, false);
            raw->publish(3);
            raw->publish(4);
        });
        ASSERT_EQ(await(firstValue(live)), 4);
        // The changes still queued are delivered here, to a wait that has ended.
        QCoreApplication::processEvents();
    }
}

} // namespace
