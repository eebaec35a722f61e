/*
 * Shows the account balance in its two forms, the narrow rail entry and the wide tile, side by
 * side on one page. Both are built on the same container and so share one balance result, while a
 * local server answers the query. A test configures the key, sets the server's answer, builds the
 * views and waits until both have left the loading state before reading any text. The server's
 * request list tells whether, and how often, a query was really made.
 */
#include "features/settings/ui/settings_screen_fixture.h"

#include "features/chat/ui/balance/balance_tile.h"
#include "features/chat/ui/balance/balance_watch.h"
#include "features/chat/ui/balance/rail_balance.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/spinner.h"

#include <QHBoxLayout>
#include <QTest>

namespace {

using namespace std::chrono_literals;

class BalanceViewTest : public SettingsScreenTest {
protected:
    // Plain pointers that own nothing. The layouts hand both widgets to the page, so they are
    // valid only as long as the page is.
    struct Views {
        RailBalance* rail;
        BalanceTile* tile;
    };

    Views makeViews()
    {
        QWidget* page = makePage();
        auto* row = new QHBoxLayout;
        auto* rail = new RailBalance(container.get());
        rail->setFixedWidth(72);
        auto* tile = new BalanceTile(container.get());
        tile->setFixedWidth(320);
        row->addWidget(rail, 0, Qt::AlignTop);
        row->addWidget(tile, 0, Qt::AlignTop);
        row->addStretch(1);
        // The widgets get their parent here, when the filled row joins the page's layout. The cast
        // relies on makePage() giving the page a vertical box layout.
        static_cast<QVBoxLayout*>(page->layout())->addLayout(row);
        static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
        return { rail, tile };
    }

    // True once neither view is loading. An error or a missing key counts as settled too, so
    // callers still have to check which state was reached.
    bool settled(const Views& views)
    {
        return waitUntil([&] {
            return views.rail->watch()->state() != BalanceWatch::State::loading
                && views.tile->watch()->state() != BalanceWatch::State::loading;
        });
    }

    QString subtitle(const Views& views) { return views.tile->row()->subtitleLabel()->text(); }

    // Calling it again changes the answer for later requests; the failure test uses this to turn a
    // 500 into a valid balance.
    void standBalance(const QByteArray& body, int status = 200)
    {
        server.setStanding(
            QStringLiteral("/user/balance"), LocalAiResponse::text(body, status, "application/json"));
    }
};

// Covers a missing key, and a key that belongs to another service's base URL. Both look the same
// to the user, and in neither may a request leave for the balance.
TEST_F(BalanceViewTest, WithoutAKeyOrWithAnotherServiceNothingIsAsked)
{
    for (const QString& baseUrl : { QString(), QStringLiteral("https://llm.example.org/v1") }) {
        configure(baseUrl.isEmpty() ? QString() : QStringLiteral("sk-other"), baseUrl);
        Views views = makeViews();
        ASSERT_TRUE(settled(views));
        EXPECT_EQ(views.rail->valueLabel()->text(), "未配置");
        EXPECT_EQ(views.tile->row()->titleLabel()->text(), "余额");
        EXPECT_EQ(subtitle(views), "配置 API Key 后可查询");
        // Visibility is asked relative to the tile, so the answer does not depend on the page
        // being on screen.
        EXPECT_FALSE(views.tile->refreshButton()->isVisibleTo(views.tile));
        EXPECT_TRUE(server.requestsTo("/user/balance").isEmpty());
    }
}

struct BalanceCase {
    const char* body;
    const char* display;
    bool available;
};

// The currency code picks the symbol and the amount gets two decimals: "12.5" in CNY becomes
// ¥12.50, "3" in USD becomes $3.00. An unavailable account still shows its amount; only the tile's
// subtitle changes.
TEST_F(BalanceViewTest, ShowsTheAmountWithItsSymbolAndMarksAnUnavailableAccount)
{
    const BalanceCase cases[] = {
        { R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"12.5"}]})", "¥12.50",
            true },
        { R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3"}]})", "$3.00",
            true },
        { R"({"is_available":false,"balance_infos":[{"currency":"CNY","total_balance":"0.00"}]})", "¥0.00",
            false },
    };
    configure(QStringLiteral("sk-deepseek"));
    for (const BalanceCase& c : cases) {
        standBalance(c.body);
        // The container outlives the loop's passes and may still hold the previous result.
        // Dropping it makes the new views ask for the body set just above.
        container->invalidate(balanceProvider);
        Views views = makeViews();
        ASSERT_TRUE(settled(views));
        EXPECT_EQ(views.rail->valueLabel()->text(), QString::fromUtf8(c.display));
        EXPECT_EQ(views.rail->valueLabel()->palette().color(QPalette::WindowText).isValid(), true);
        EXPECT_EQ(views.tile->row()->titleLabel()->text(), QString::fromUtf8(c.display));
        EXPECT_EQ(subtitle(views), c.available ? "DeepSeek 账户余额" : "余额不足或账户不可用");
        EXPECT_TRUE(views.tile->refreshButton()->isVisibleTo(views.tile));
        EXPECT_EQ(views.tile->refreshButton()->toolTip(), "刷新余额");
        // The unavailable case is the last one, so switching to the dark palette here affects no
        // later pass.
        if (!c.available) {
            pumpEvents(50ms);
            grabToPng(root.get(), QStringLiteral("balance_unavailable_light"));
            applyPalette(AppPalette::dark());
            grabToPng(root.get(), QStringLiteral("balance_unavailable_dark"));
        }
    }
    // A copy: the list holding it is a temporary.
    const LocalAiRequest request = server.requestsTo("/user/balance").front();
    EXPECT_EQ(request.header("authorization"), "Bearer sk-deepseek");
}

TEST_F(BalanceViewTest, AFailedQueryShowsTheErrorStateAndATapAsksAgain)
{
    configure(QStringLiteral("sk-deepseek"));
    standBalance(R"({"error":{"message":"boom"}})", 500);
    Views views = makeViews();
    ASSERT_TRUE(settled(views));
    EXPECT_EQ(views.rail->valueLabel()->text(), "重试");
    EXPECT_EQ(views.tile->row()->titleLabel()->text(), "余额获取失败");
    EXPECT_FALSE(subtitle(views).isEmpty());
    // The error text may carry details of the failed request, but the key must not be among them.
    EXPECT_FALSE(subtitle(views).contains("sk-deepseek"));
    EXPECT_TRUE(views.tile->refreshButton()->toolTip().isEmpty());
    pumpEvents(50ms);
    grabToPng(root.get(), QStringLiteral("balance_error_light"));
    // Counted here and compared by difference, so the checks below do not depend on how many
    // requests the first load took.
    const qsizetype asked = server.requestsTo("/user/balance").size();

    // The new answer must be in place before the tap, because the tap sends the query at once.
    standBalance(R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"8"}]})");
    QTest::mouseClick(views.rail, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return views.rail->valueLabel()->text() == "¥8.00"; }));
    // One tap makes one request, although two views show the result.
    EXPECT_EQ(server.requestsTo("/user/balance").size(), asked + 1);
    // The tile was not touched; it changes because it reads the same balance as the rail.
    ASSERT_TRUE(waitUntil([&] { return views.tile->row()->titleLabel()->text() == "¥8.00"; }));

    views.tile->refreshButton()->click();
    // Refreshing asks again even though a good amount is already shown, which makes the second
    // request after the failure.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("/user/balance").size() == asked + 2; }));
}

// The button does not depend on a key. Each click hands one page to the fixture's log, which is
// why two entries are expected.
TEST_F(BalanceViewTest, TopUpOpensTheConsolePageOnlyWhereTheEditionOffersIt)
{
    configure(QString());
    Views views = makeViews();
    ASSERT_TRUE(settled(views));
    ASSERT_NE(views.rail->topUpButton(), nullptr);
    ASSERT_NE(views.tile->topUpButton(), nullptr);
    EXPECT_EQ(views.tile->topUpButton()->toolTip(), "前往 DeepSeek 充值");
    views.rail->topUpButton()->click();
    views.tile->topUpButton()->click();
    ASSERT_EQ(log->opened.size(), 2);
    EXPECT_EQ(log->opened.front().path(), "/top_up");
    EXPECT_EQ(log->opened.front().scheme(), "https");
    // An empty toast means that opening the page reported no problem.
    EXPECT_EQ(toast(), QString());
    // The widgets hold a pointer to the container, so they must be gone before it is replaced
    // below.
    root.reset();

    // Set before the container is made, so that the new container and its views see the changed
    // edition. The server and the key have to be set up again as well, since they belonged to the
    // old container.
    config->showBalance = false;
    container = makeContainer();
    pointAtServer();
    configure(QString());
    views = makeViews();
    ASSERT_TRUE(settled(views));
    // Where the edition lacks the offer, the button is not created at all instead of being hidden;
    // code that uses it must expect null. The balance itself is still shown.
    EXPECT_EQ(views.rail->topUpButton(), nullptr);
    EXPECT_EQ(views.tile->topUpButton(), nullptr);
    EXPECT_EQ(views.rail->valueLabel()->text(), "未配置");
}

} // namespace
