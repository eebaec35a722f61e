#include "app.h"
#include "base/di/provider_container.h"
#include "core/database_jobs.h"
#include "dev/pairing_self_test.h"
#include "main.h"
#include "support/qt_helpers.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <gtest/gtest.h>

#include <memory>

namespace {

class AppEntryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        qunsetenv("MORROWICK_SELFTEST");
        dropContainer();
    }
    // The entry's container belongs to the application object, which outlives every test:
    // it goes once its root view has, while its stores can still finish what they were doing.
    void dropContainer()
    {
        delete entryContainer.data();
        DatabaseJobs::settle(std::chrono::seconds(5));
    }
    std::unique_ptr<QWidget> start(std::vector<const char*> arguments)
    {
        dropContainer();
        std::unique_ptr<QWidget> root(morrowick_app_main(int(arguments.size()), arguments.data()));
        // Let the real start-up finish inside this test: left running, it would write its first
        // conversation into the next test's data root.
        if (auto* app = qobject_cast<MorrowickApp*>(root.get())) {
            entryContainer = app->container();
            EXPECT_TRUE(waitUntil([&] { return !app->isStarting(); }));
        }
        return root;
    }

    QPointer<di::ProviderContainer> entryContainer;
};

TEST_F(AppEntryTest, BuildsTheRootViewWithTheArgumentsAndChineseDefaults)
{
    auto root = start({ "报告.json", "--flag" });
    auto* app = qobject_cast<MorrowickApp*>(root.get());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->launchArguments(), QStringList({ "报告.json", "--flag" }));
    EXPECT_NE(app->container(), nullptr);
    EXPECT_EQ(root->windowTitle(), "Morrowick");
    EXPECT_TRUE(QApplication::font().families().contains("Noto Sans CJK SC"));
    EXPECT_EQ(QLocale().name(), "zh_CN");
    if (QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm")) {
        EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    }
}

TEST_F(AppEntryTest, StartsThePairingSelfTestOnlyWhenAsked)
{
    struct Case {
        std::optional<QByteArray> value;
        bool runs;
    };
    const Case cases[]
        = { { std::nullopt, false }, { QByteArray("pairing"), false }, { QByteArray("pair"), true } };
    // The real self-test ends the process; this one only says it ran.
    PairingSelfTest::setRunner([]() -> QCoro::Task<void> {
        writeStdout(QStringLiteral("pairing self-test"));
        co_return;
    });
    for (const Case& c : cases) {
        if (c.value)
            qputenv("MORROWICK_SELFTEST", *c.value);
        else
            qunsetenv("MORROWICK_SELFTEST");
        ::testing::internal::CaptureStdout();
        auto root = start({});
        pumpEvents(std::chrono::milliseconds(10));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("pairing self-test") != std::string::npos, c.runs) << out;
        EXPECT_EQ(readEnv(), c.value ? std::optional<QString>(QString::fromUtf8(*c.value)) : std::nullopt);
    }
    PairingSelfTest::setRunner({});
}

} // namespace
