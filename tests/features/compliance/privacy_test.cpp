/*
 * Checks consent from the stored preference up to the privacy page, together with the support
 * links and the reporting of a model reply. Most tests build a page on the fixture's container,
 * act through the real widgets and dialogs, then compare what is shown with what is stored, what
 * was rebuilt and which addresses were opened. Work is asynchronous: a test must let events run
 * before it looks for a dialog, and await the task after answering it. Config changes made after
 * setup need a new container, and overrides are placed before the page is opened.
 */
#include "compliance_fixture.h"

#include "core/data_recipient.h"
#include "features/compliance/data/consent_dependents.h"
#include "features/compliance/data/privacy_consent_provider.h"
#include "features/compliance/data/privacy_text_provider.h"
#include "features/compliance/data/public_links.h"
#include "features/compliance/ui/legal_markdown_body.h"
#include "features/compliance/ui/privacy_consent_tile.h"
#include "features/compliance/ui/privacy_screen.h"
#include "features/compliance/ui/privacy_settings_tile.h"
#include "features/compliance/ui/report_model_response.h"
#include "features/compliance/ui/update_privacy_consent.h"
#include "platform/app_assets.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "providers/settings_providers.h"
#include "ui/confirm_dialog.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/page_layer.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"
#include "ui/toggle_switch.h"

#include <QDir>
#include <QScrollBar>
#include <QTest>

namespace {

using namespace std::chrono_literals;

// Stand-ins for the services that keep a decision about consent; each counts its rebuilds.
int& builds(const char* name)
{
    // The counts live as long as the process and carry over between tests, so a test takes a
    // baseline first and checks the difference. A name not seen before starts at 0.
    static std::map<std::string, int> counts;
    return counts[name];
}
// A read of a cached value leaves the count alone; only a build raises it.
const di::Provider<int> aiClient("testAiClient", [](di::Ref) { return ++builds("ai"); });
const di::Provider<int> modelList("testModelList", [](di::Ref) { return ++builds("models"); });
const di::Provider<int> pairing("testPairing", [](di::Ref) { return ++builds("pairing"); });
// Constructing these objects is what ties a recipient to a provider; no test refers to them by
// name. They must stay below the providers they take, since globals in one file are initialised in
// order of declaration.
const ConsentDependent aiOnDeepSeek(DataRecipient::deepSeek, aiClient);
const ConsentDependent modelsOnDeepSeek(DataRecipient::deepSeek, modelList);
const ConsentDependent aiOnCustom(DataRecipient::customAiEndpoint, aiClient);
const ConsentDependent pairingOnDevices(
    DataRecipient::deviceSync, pairing, ConsentDependent::When::withdrawOnly);

class PrivacyTest : public ComplianceTest {
protected:
    void SetUp() override
    {
        // Set before the base setup, so whatever that builds from config already sees the flag.
        config->perRecipientConsent = true;
        ComplianceTest::SetUp();
    }

    bool consent(DataRecipient recipient)
    {
        // The decision as the app sees it, with the edition's rules applied; stored() below gives
        // the raw preference instead.
        return await(container->readAsync(privacyConsentProvider(recipient)));
    }

    std::optional<bool> stored(DataRecipient recipient)
    {
        auto repo = await(container->readAsync(settingsRepositoryProvider));
        // nullopt means the user has never decided, which the tests keep apart from a stored
        // false.
        return repo->prefs()->getBool(recipient.prefsKey());
    }

    // Runs updatePrivacyConsent from `view` and answers its question with `answer` (when it
    // asks one); tells whether a question was asked.
    bool update(QWidget* view, DataRecipient recipient, bool allowed, bool answer)
    {
        auto updating = updatePrivacyConsent(view, container.get(), recipient, allowed);
        pumpEvents(10ms);
        // The cast gives null both when no layer is open and when the top one is something else,
        // so either counts as "no question asked".
        auto* dialog = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
        if (dialog) {
            EXPECT_EQ(
                dialog->title(), QStringLiteral("允许向 ") + recipient.label() + QStringLiteral(" 发送数据"));
            EXPECT_EQ(dialog->cancelButton()->text(), "暂不允许");
            EXPECT_EQ(dialog->confirmButton()->text(), "允许");
            (answer ? dialog->confirmButton() : dialog->cancelButton())->click();
        }
        // Awaited only after the click, because the task cannot end while its question is open.
        await(std::move(updating));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Only the pointer's value is tested here; the dialog itself may already have been deleted
        // by the flush above.
        return dialog != nullptr;
    }

    // Reads a stand-in so that the next invalidation rebuilds it.
    void touch(const di::Provider<int>& provider) { container->read(provider); }
};

// Uses the base fixture because each case sets both edition flags itself.
TEST_F(ComplianceTest, ConsentFollowsTheEditionAndTheStoredValues)
{
    struct Case {
        bool cloudSyncAllowed;
        bool perRecipientConsent;
        std::optional<bool> stored; // stored for every recipient
        std::array<bool, 4> expected; // deepSeek, customAiEndpoint, tencentCos, deviceSync
    };
    // Without per-recipient consent the stored value is ignored and recipients are allowed. With
    // it, a missing value counts as a refusal. Forbidding cloud sync turns the third recipient off
    // in either mode: with false, true and a stored true, the result is true, true, false, true.
    const Case cases[] = {
        { true, false, std::nullopt, { true, true, true, true } },
        { true, false, false, { true, true, true, true } },
        { false, false, std::nullopt, { true, true, false, true } },
        { false, false, true, { true, true, false, true } },
        { true, true, std::nullopt, { false, false, false, false } },
        { true, true, true, { true, true, true, true } },
        { false, true, true, { true, true, false, true } },
        { true, true, false, { false, false, false, false } },
    };
    int index = 0;
    for (const Case& c : cases) {
        // Clears what the case before stored; otherwise a nullopt case would see the old values.
        QFile::remove(AppPaths::preferencesFile());
        if (c.stored) {
            auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
            for (const auto value : DataRecipient::values)
                ASSERT_TRUE(await(prefs->setBool(DataRecipient(value).prefsKey(), *c.stored)));
        }
        config->cloudSyncAllowed = c.cloudSyncAllowed;
        config->perRecipientConsent = c.perRecipientConsent;
        // Built last, after the file and the flags are in place, so that no decision cached for
        // the previous case is reused.
        container = makeContainer();
        for (size_t i = 0; i < DataRecipient::values.size(); ++i) {
            const DataRecipient recipient = DataRecipient::values[i];
            EXPECT_EQ(await(container->readAsync(privacyConsentProvider(recipient))), c.expected[i])
                << "case " << index << " " << recipient.name().toStdString();
        }
        ++index;
    }
}

TEST_F(PrivacyTest, GrantingAsksFirstAndStoresOnlyOnAllow)
{
    QWidget* page = makePage();
    touch(aiClient);
    touch(modelList);
    const int aiBefore = builds("ai");
    EXPECT_FALSE(consent(DataRecipient::deepSeek));

    EXPECT_TRUE(update(page, DataRecipient::deepSeek, true, false));
    // Refusing leaves the key absent; it does not write false.
    EXPECT_EQ(stored(DataRecipient::deepSeek), std::nullopt);
    EXPECT_FALSE(consent(DataRecipient::deepSeek));
    container->read(aiClient);
    EXPECT_EQ(builds("ai"), aiBefore);

    EXPECT_TRUE(update(page, DataRecipient::deepSeek, true, true));
    EXPECT_EQ(stored(DataRecipient::deepSeek), true);
    EXPECT_TRUE(consent(DataRecipient::deepSeek));
    // The AI client and the model list are rebuilt under the new consent.
    container->read(aiClient);
    container->read(modelList);
    // With a baseline of 1, the count goes to 2 on this grant, 3 on the withdrawal and 4 when the
    // other AI recipient is allowed.
    EXPECT_EQ(builds("ai"), aiBefore + 1);

    // Withdrawing asks nothing and stores at once; it rebuilds them too.
    EXPECT_FALSE(update(page, DataRecipient::deepSeek, false, false));
    EXPECT_EQ(stored(DataRecipient::deepSeek), false);
    EXPECT_FALSE(consent(DataRecipient::deepSeek));
    container->read(aiClient);
    EXPECT_EQ(builds("ai"), aiBefore + 2);

    // The other AI recipient rebuilds the client as well.
    EXPECT_TRUE(update(page, DataRecipient::customAiEndpoint, true, true));
    container->read(aiClient);
    EXPECT_EQ(builds("ai"), aiBefore + 3);
}

TEST_F(PrivacyTest, DeviceSyncServicesCloseOnlyWhenConsentIsWithdrawn)
{
    QWidget* page = makePage();
    touch(pairing);
    const int before = builds("pairing");
    EXPECT_TRUE(update(page, DataRecipient::deviceSync, true, true));
    EXPECT_TRUE(consent(DataRecipient::deviceSync));
    container->read(pairing);
    EXPECT_EQ(builds("pairing"), before);

    EXPECT_FALSE(update(page, DataRecipient::deviceSync, false, false));
    EXPECT_FALSE(consent(DataRecipient::deviceSync));
    container->read(pairing);
    EXPECT_EQ(builds("pairing"), before + 1);
    EXPECT_TRUE(ConsentDependent::after(DataRecipient::tencentCos, false).empty());
}

TEST_F(PrivacyTest, ARefusedWriteTellsTheUserAndKeepsTheConsent)
{
    QWidget* page = makePage();
    // Grants first, so that there is a stored consent which the failed withdrawal could wrongly
    // change.
    EXPECT_TRUE(update(page, DataRecipient::tencentCos, true, true));
    ASSERT_TRUE(consent(DataRecipient::tencentCos));
    // A folder where the file should be makes every save fail.
    ASSERT_TRUE(QFile::remove(AppPaths::preferencesFile()));
    ASSERT_TRUE(QDir().mkpath(AppPaths::preferencesFile()));

    // False here says that no question was asked, not that the save failed; the failure shows in
    // the toast.
    EXPECT_FALSE(update(page, DataRecipient::tencentCos, false, false));
    ASSERT_NE(AppToast::current(root.get()), nullptr);
    EXPECT_EQ(AppToast::current(root.get())->message(), "无法保存隐私授权，请重试");
    EXPECT_TRUE(AppToast::current(root.get())->isError());
    // The consent in force follows what was saved, not what was asked for, so it stays true after
    // the failed write.
    EXPECT_TRUE(consent(DataRecipient::tencentCos));
}

TEST_F(PrivacyTest, AClosedViewEndsTheQuestionWithoutAChange)
{
    QWidget* page = makePage();
    // A child of its own, so the view can be deleted while the page and the open dialog live on.
    auto* view = new QWidget(page);
    auto updating = updatePrivacyConsent(view, container.get(), DataRecipient::deepSeek, true);
    auto* dialog = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    delete view;
    // Even an "allow" must have no effect once the view is gone, yet the task still has to finish,
    // or the await below would never return.
    dialog->confirmButton()->click();
    await(std::move(updating));
    EXPECT_EQ(stored(DataRecipient::deepSeek), std::nullopt);
}

TEST_F(PrivacyTest, TheSwitchShowsTheStoredConsentAndChangesItThroughTheQuestion)
{
    QWidget* page = makePage();
    auto* tile = new PrivacyConsentTile(container.get(), DataRecipient::deepSeek, page);
    page->layout()->addWidget(tile);
    ASSERT_TRUE(tile->isOffered());
    ui::ToggleSwitch* toggle = tile->toggle();
    // The stored consent is read asynchronously, and the switch stays disabled until it is known.
    ASSERT_TRUE(waitUntil([&] { return toggle->isEnabled(); }));
    EXPECT_FALSE(toggle->isChecked());

    // On, then "暂不允许": nothing stored and the switch goes back off.
    toggle->click();
    // While the question is open the tile is busy and its switch disabled, which keeps a second
    // click from asking twice.
    EXPECT_TRUE(tile->isBusy());
    EXPECT_FALSE(toggle->isEnabled());
    auto* dialog = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !tile->isBusy(); }));
    pumpEvents(10ms);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(stored(DataRecipient::deepSeek), std::nullopt);

    toggle->click();
    // Clears away the dialog closed before, so that the lookup below finds the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toggle->isChecked() && !tile->isBusy(); }));
    EXPECT_EQ(stored(DataRecipient::deepSeek), true);

    // Off stores false at once, without a question.
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return !toggle->isChecked() && !tile->isBusy(); }));
    EXPECT_EQ(stored(DataRecipient::deepSeek), false);
    EXPECT_EQ(qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top()), nullptr);

    // A click anywhere on the row asks the same question.
    Q_EMIT tile->findChild<ui::ListRow*>()->clicked();
    dialog = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !tile->isBusy(); }));
    EXPECT_FALSE(toggle->isChecked());
    // The value is false and no longer nullopt, because the withdrawal above wrote it; cancelling
    // leaves it as it was.
    EXPECT_EQ(stored(DataRecipient::deepSeek), false);
}

// The privacy page pushed by its settings row.
PrivacyScreen* openPrivacyPage(ComplianceTest* test, di::ProviderContainer* container, QWidget* page)
{
    auto* tile = new PrivacySettingsTile(container, page);
    page->layout()->addWidget(tile);
    // The spacer takes up the height left over, so the row keeps its own size at the top of the
    // page.
    page->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    EXPECT_EQ(tile->row()->titleLabel()->text(), "隐私与数据");
    Q_EMIT tile->row()->clicked();
    auto* layer = qobject_cast<ui::PageLayer*>(ui::ModalLayer::top());
    EXPECT_NE(layer, nullptr);
    // EXPECT does not stop the function, so a missing layer has to be caught before it is used.
    // Callers assert on the null they get back.
    if (!layer)
        return nullptr;
    EXPECT_EQ(layer->header()->title(), "隐私与数据");
    // The pushed page must cover its whole parent, not just the area of the page that holds the
    // row.
    EXPECT_EQ(layer->geometry(), page->parentWidget()->rect());
    (void)test;
    return qobject_cast<PrivacyScreen*>(layer->content());
}

// Rebuilds the expected source exactly as the screen joins it: the policy, one line break, then
// the cloud addendum where cloud sync is allowed.
QString policyText(bool withCloud)
{
    QString text = loadAssetText("assets/legal/privacy.md");
    if (withCloud)
        text += "\n" + loadAssetText("assets/legal/privacy_cos.md");
    return text;
}

TEST_F(ComplianceTest, TheBuildsEditionShowsNoSwitchesButTheLinksAndThePolicy)
{
    // Overridden before the page is opened, because the screen decides from these links which rows
    // it has.
    container->overrideProvider(publicLinksProvider, [](di::Ref) {
        return PublicLinks { "https://morrowick.app", "" };
    });
    QWidget* page = makePage();
    PrivacyScreen* screen = openPrivacyPage(this, container.get(), page);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->findChildren<PrivacyConsentTile*>().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return screen->policyBody() != nullptr; }));
    EXPECT_EQ(screen->policyBody()->source(), policyText(true));
    EXPECT_FALSE(screen->isLoading());

    ASSERT_NE(screen->policyRow(), nullptr);
    ASSERT_NE(screen->supportRow(), nullptr);
    EXPECT_EQ(screen->policyRow()->titleLabel()->text(), "在线隐私政策");
    EXPECT_EQ(screen->supportRow()->titleLabel()->text(), "支持与反馈");
    Q_EMIT screen->policyRow()->clicked();
    Q_EMIT screen->supportRow()->clicked();
    // The log collects the addresses in the order of the clicks, so the policy comes first.
    ASSERT_EQ(log->opened.size(), 2);
    EXPECT_EQ(log->opened[0], QUrl("https://morrowick.app/privacy/"));
    EXPECT_EQ(log->opened[1], QUrl("https://morrowick.app/support/"));

    pumpEvents(20ms);
    grabToPng(root.get(), "privacy_page_light");
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), "privacy_page_dark");
}

TEST_F(ComplianceTest, ThePolicyPageEndsWithItsText)
{
    QWidget* page = makePage();
    PrivacyScreen* screen = openPrivacyPage(this, container.get(), page);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return screen->policyBody() != nullptr; }));
    auto* scroll = screen->findChild<ui::ScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    pumpEvents(50ms);
    // Below the last line of the policy there is only the page's own margin, not screens of
    // empty space.
    QWidget* content = scroll->widget();
    // Maps the body's bottom edge into the coordinates of the scrolled content, so that the two
    // heights can be compared.
    const int textEnd = screen->policyBody()->mapTo(content, QPoint(0, screen->policyBody()->height())).y();
    // Together the two checks bound the content from both sides: with text ending at 1000, its
    // height may be 1000 to 1064. Less would cut off the end of the policy.
    EXPECT_LE(content->height() - textEnd, 64) << content->height() << " " << textEnd;
    EXPECT_GE(content->height(), textEnd);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    pumpEvents(20ms);
    grabToPng(root.get(), "privacy_page_end_light");
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), "privacy_page_end_dark");
}

TEST_F(PrivacyTest, TheConsentEditionShowsASwitchPerRecipient)
{
    QWidget* page = makePage();
    PrivacyScreen* screen = openPrivacyPage(this, container.get(), page);
    ASSERT_NE(screen, nullptr);
    const auto tiles = screen->findChildren<PrivacyConsentTile*>();
    ASSERT_EQ(tiles.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The tiles must follow the order of DataRecipient::values, not merely cover the same set.
        EXPECT_EQ(tiles[i]->recipient(), DataRecipient::values[size_t(i)]);
        EXPECT_TRUE(tiles[i]->isOffered());
        const auto rows = tiles[i]->findChildren<ui::ListRow*>();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0]->titleLabel()->text(), DataRecipient(DataRecipient::values[size_t(i)]).label());
    }
    ASSERT_TRUE(
        waitUntil([&] { return screen->policyBody() != nullptr && tiles[0]->toggle()->isEnabled(); }));
    // The body builds its later blocks after its first paint; the grab waits for the whole text.
    ASSERT_TRUE(waitUntil([&] { return screen->policyBody()->isComplete(); }));
    pumpEvents(20ms);
    grabToPng(root.get(), "privacy_page_consent_light");
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), "privacy_page_consent_dark");
}

TEST_F(PrivacyTest, WithoutCloudSyncThereIsNoCloudSwitchNorAddendum)
{
    config->cloudSyncAllowed = false;
    // The flag changed after setup, so the container is built again to take it in.
    container = makeContainer();
    QWidget* page = makePage();
    PrivacyScreen* screen = openPrivacyPage(this, container.get(), page);
    ASSERT_NE(screen, nullptr);
    const auto tiles = screen->findChildren<PrivacyConsentTile*>();
    // One fewer than the four recipients; the loop below makes sure that the cloud one is the one
    // left out.
    ASSERT_EQ(tiles.size(), 3);
    for (PrivacyConsentTile* tile : tiles)
        EXPECT_NE(tile->recipient(), DataRecipient::tencentCos);
    ASSERT_TRUE(waitUntil([&] { return screen->policyBody() != nullptr; }));
    EXPECT_EQ(screen->policyBody()->source(), policyText(false));

    // Placed by hand, the cloud tile shows nothing.
    PrivacyConsentTile cloud(container.get(), DataRecipient::tencentCos);
    EXPECT_FALSE(cloud.isOffered());
    EXPECT_TRUE(cloud.isHidden());
}

TEST(PublicLinks, OnlySoundAddressesBecomeLinks)
{
    struct UrlCase {
        const char* address;
        bool admitted;
    };
    // An address passes only with https, a host that is not under .example, and no user name or
    // password in it.
    const UrlCase urls[] = {
        { "https://morrowick.app/privacy/", true },
        { "http://morrowick.app/privacy/", false },
        { "https://morrowick.example/privacy/", false },
        { "https://user:pw@morrowick.app/privacy/", false },
        { "https:///privacy/", false },
        { "ftp://morrowick.app/", false },
        { "", false },
    };
    for (const UrlCase& c : urls)
        EXPECT_EQ(admittedPublicUrl(QString::fromUtf8(c.address)).has_value(), c.admitted) << c.address;

    struct MailCase {
        const char* address;
        bool admitted;
    };
    const MailCase mails[] = {
        { "help@morrowick.app", true },
        { "", false },
        { "help@morrowick.example", false },
        { "he lp@morrowick.app", false },
        { "help@morrowick.app ", false },
        { "help@@morrowick.app", false },
        { "a@b@morrowick.app", false },
        { "@morrowick.app", false },
        { "help@localhost", false },
        { "help@.app", false },
        { "help@app.", false },
        { "help@a.b", true },
    };
    for (const MailCase& c : mails) {
        const auto mail = admittedMailbox(QString::fromUtf8(c.address));
        EXPECT_EQ(mail.has_value(), c.admitted) << c.address;
        if (mail) {
            EXPECT_EQ(mail->scheme(), "mailto");
            EXPECT_EQ(mail->path(), QString::fromUtf8(c.address));
        }
    }

    // One admitted contact is enough: the second line has a refused http site but a good mailbox,
    // while in the third both are refused.
    EXPECT_TRUE((PublicLinks { "https://morrowick.app", "" }).hasSupportContact());
    EXPECT_TRUE((PublicLinks { "http://morrowick.app", "help@morrowick.app" }).hasSupportContact());
    EXPECT_FALSE((PublicLinks { "http://morrowick.app", "help@morrowick.example" }).hasSupportContact());
    // The trailing slash of the site is not doubled when the page's path is added.
    EXPECT_EQ(
        (PublicLinks { "https://morrowick.app/", "" }).supportPage(), QUrl("https://morrowick.app/support/"));
    // The build holds no site or mailbox until the project has its own: no link, no report target.
    EXPECT_FALSE(PublicLinks::current().hasSupportContact());
}

TEST_F(ComplianceTest, AMailboxStandsInForAMissingSupportPageAndFailuresAreTold)
{
    container->overrideProvider(publicLinksProvider, [](di::Ref) {
        return PublicLinks { "http://morrowick.app", "help@morrowick.app" };
    });
    // Makes the opener report failure; the attempt is still logged, so both the address and the
    // message to the user can be checked.
    log->openSucceeds = false;
    QWidget* page = makePage();
    PrivacyScreen* screen = openPrivacyPage(this, container.get(), page);
    ASSERT_NE(screen, nullptr);
    // The http site is not admitted, so there is no policy row. The support row remains, because
    // the mailbox can serve it.
    EXPECT_EQ(screen->policyRow(), nullptr);
    ASSERT_NE(screen->supportRow(), nullptr);
    Q_EMIT screen->supportRow()->clicked();
    ASSERT_EQ(log->opened.size(), 1);
    EXPECT_EQ(log->opened[0], QUrl("mailto:help@morrowick.app"));
    ASSERT_NE(AppToast::current(root.get()), nullptr);
    EXPECT_EQ(AppToast::current(root.get())->message(), "无法打开页面，请稍后重试");
}

TEST_F(ComplianceTest, NoLinksAtAllLeavesOnlyThePolicyText)
{
    container->overrideProvider(publicLinksProvider, [](di::Ref) { return PublicLinks { "", "" }; });
    QWidget* page = makePage();
    PrivacyScreen* screen = openPrivacyPage(this, container.get(), page);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->policyRow(), nullptr);
    EXPECT_EQ(screen->supportRow(), nullptr);
    EXPECT_FALSE(hasSupportContact(container.get()));

    // Escape goes back, as the header's back arrow does.
    auto* layer = qobject_cast<ui::PageLayer*>(ui::ModalLayer::top());
    ASSERT_NE(layer, nullptr);
    // Sent to whatever has the focus, so this also depends on the opened page having taken it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(layer->isFinished());
}

TEST_F(ComplianceTest, AnUnreadablePolicySaysSo)
{
    // The co_return is never reached, but it makes the lambda a coroutine: the exception then
    // arrives through the awaited task instead of being thrown when the provider is called.
    container->overrideProvider(privacyTextProvider, [](di::Ref) -> QCoro::Task<QString> {
        throw std::runtime_error("missing asset");
        co_return QString();
    });
    QWidget* page = makePage();
    PrivacyScreen* screen = openPrivacyPage(this, container.get(), page);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return screen->failureLabel() != nullptr; }));
    EXPECT_EQ(screen->failureLabel()->text(), "无法读取隐私政策");
    EXPECT_EQ(screen->policyBody(), nullptr);
}

TEST_F(ComplianceTest, ReportingOpensTheSupportPageOrAMail)
{
    struct Case {
        PublicLinks links;
        bool confirm;
        const char* confirmText; // none: no question at all
        const char* opened;
    };
    // The site wins when both contacts are given, and the button's text tells which one will be
    // used. Cancelling opens nothing, and without a contact the task ends with no question.
    const Case cases[] = {
        { { "https://morrowick.app", "help@morrowick.app" }, true, "打开支持页面",
            "https://morrowick.app/support/" },
        { { "https://morrowick.app", "" }, false, "打开支持页面", nullptr },
        { { "", "help@morrowick.app" }, true, "撰写邮件", "mailto:help@morrowick.app" },
        { { "", "" }, true, nullptr, nullptr },
    };
    for (const Case& c : cases) {
        container = makeContainer();
        container->overrideProvider(publicLinksProvider, [links = c.links](di::Ref) { return links; });
        // The log outlives the container of each round, so the address opened in the round before
        // has to be cleared.
        log->opened.clear();
        QWidget* page = makePage();
        auto reporting = reportModelResponse(page, container.get());
        pumpEvents(10ms);
        auto* dialog = qobject_cast<ui::ConfirmDialog*>(ui::ModalLayer::top());
        if (!c.confirmText) {
            EXPECT_EQ(dialog, nullptr);
        } else {
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->title(), "举报 AI 回复");
            EXPECT_EQ(dialog->confirmButton()->text(), QString::fromUtf8(c.confirmText));
            EXPECT_EQ(dialog->cancelButton()->text(), "取消");
            (c.confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        }
        // Awaited in the case without a question too, so that nothing is still running when the
        // window is torn down.
        await(std::move(reporting));
        if (c.opened) {
            ASSERT_EQ(log->opened.size(), 1);
            EXPECT_EQ(log->opened[0], QUrl(QString::fromUtf8(c.opened)));
        } else {
            EXPECT_TRUE(log->opened.isEmpty());
        }
        AppToast::dismissCurrent();
        // Removes the window and then flushes its pending deletions, so the next round does not
        // find a layer from this one on top.
        root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace
