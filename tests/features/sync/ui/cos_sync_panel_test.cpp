/*
 * Drives the cloud sync panel through its own fields and buttons against a local COS server, then
 * checks the status line, toasts, stored settings, listing and requests. A complete configuration
 * starts a listing by itself, so many tests begin with showListed, which waits for it; otherwise
 * its request would mix with those under test. Buttons that start an operation are mostly pressed
 * inside finishing, under the operation's name, and results are read after it returns. Bucket
 * content and server handlers that the first listing must meet are set before the panel is shown.
 */
#include "cos_panel_fixture.h"

#include "features/sync/ui/cos_setup_tutorial.h"
#include "features/sync/ui/sync_mode_section.h"
#include "providers/shared_chat_providers.h"
#include "shell/shell_wiring.h"
#include "sync/backup_service.h"
#include "sync/cos_auto_sync_config.h"
#include "sync/cos_auto_sync_scheduler.h"
#include "sync/cos_quota_config.h"
#include "sync/cos_sync_service.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/modal_layer.h"
#include "ui/page_layer.h"
#include "ui/select_field.h"
#include "ui/sheet_header.h"
#include "ui/status_box.h"
#include "ui/text_field.h"
#include "ui/toggle_switch.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Adds lookups by object name, a sample bucket and dialog handling to the fixture. Rows and
// headers are read by their place on the panel, so tests see what a user sees from top to bottom.
class CosSyncPanelTest : public CosPanelTest {
protected:
    template <class T> static T* child(QWidget* panel, const char* name)
    {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. A widget that is missing is reported by name, and the null pointer still goes
        // back to the caller.
        T* found = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }

    static void type(QWidget* panel, const char* field, const QString& text)
    {
        // Replaces the whole text, so a field can be typed into again and an empty string clears
        // it.
        child<ui::TextField>(panel, field)->setText(text);
    }

    static QString fieldText(QWidget* panel, const char* field)
    {
        return child<ui::TextField>(panel, field)->text();
    }

    // Searching for QAbstractButton lets one helper serve the button classes derived from it. Its
    // click() does nothing on a disabled button.
    static void click(QWidget* panel, const char* button) { child<QAbstractButton>(panel, button)->click(); }

    // Shows the panel and waits for the listing that a complete configuration starts.
    CosSyncPanel* showListed(bool showAppBar = true, int width = 0)
    {
        CosSyncPanel* panel = showPanel(showAppBar, width);
        // Both conditions are needed: loaded tells that a listing has ended, and not busy that the
        // next operation can start.
        EXPECT_TRUE(
            waitUntil([&] { return panel->remote().loaded && !panel->isBusy(); }, std::chrono::seconds(10)));
        // New rows show on the next turn of the event loop.
        pumpEvents(std::chrono::milliseconds(10));
        return panel;
    }

    // Six objects with times ten seconds apart, so the newest-first order is fixed: snapshot,
    // killer, pc-new, lap, pc-old, odd. The two PC files are apart in that order but share a
    // folder, and odd.db lies directly under the prefix, outside the named folders. Tests count on
    // these six and on their order.
    void putBucket()
    {
        // Read once, so the gaps between the objects are exact.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        server.putObject(QStringLiteral("morrowick/snapshots/snapshot.db"), QByteArray(2 * 1048576, 's'),
            now.addSecs(-10));
        server.putObject(QStringLiteral("morrowick/killer/killer.json"), "[]", now.addSecs(-20));
        server.putObject(
            QStringLiteral("morrowick/backups/PC/pc-new.db"), QByteArray(1024, 'p'), now.addSecs(-30));
        server.putObject(
            QStringLiteral("morrowick/backups/Laptop/lap.db"), QByteArray(512, 'l'), now.addSecs(-40));
        server.putObject(
            QStringLiteral("morrowick/backups/PC/pc-old.db"), QByteArray(1024, 'p'), now.addSecs(-50));
        server.putObject(QStringLiteral("morrowick/odd.db"), "x", now.addSecs(-60));
    }

    static QList<QWidget*> rows(QWidget* panel)
    {
        QList<QWidget*> out;
        // Rows of folded folders are not made at all.
        for (QWidget* w : panel->findChildren<QWidget*>(QStringLiteral("CosRemoteRow")))
            out << w;
        // Rows may sit in different folder widgets, so their heights are compared in the panel's
        // coordinates, not in those of their own parents.
        std::sort(out.begin(), out.end(), [panel](QWidget* a, QWidget* b) {
            return a->mapTo(panel, QPoint()).y() < b->mapTo(panel, QPoint()).y();
        });
        return out;
    }

    // Finds a row by the full object key it carries as a property, not by its text. Gives null
    // when the key is not listed or when its folder is folded, because such rows do not exist.
    static QWidget* rowOf(QWidget* panel, const QString& key)
    {
        for (QWidget* row : rows(panel))
            if (row->property("cosKey").toString() == key)
                return row;
        return nullptr;
    }

    // Reads the folder property of each header, from top to bottom, so the order on the panel can
    // be compared with a plain list.
    static QStringList folderNames(QWidget* panel)
    {
        QList<QWidget*> headers = panel->findChildren<QWidget*>(QStringLiteral("CosFolderHeader"));
        std::sort(headers.begin(), headers.end(), [panel](QWidget* a, QWidget* b) {
            return a->mapTo(panel, QPoint()).y() < b->mapTo(panel, QPoint()).y();
        });
        QStringList names;
        for (QWidget* header : headers)
            names << header->property("folder").toString();
        return names;
    }

    // Lets posted layout requests run, so a grab shows the settled page.
    static void settle() { pumpEvents(std::chrono::milliseconds(30)); }

    // Takes the last match under root, or null when there is none, so it can be polled while
    // waiting for a dialog. A closed dialog that still awaits deletion would be found as well,
    // which is why answerDelete flushes deletions at the end.
    template <class T> T* top() const
    {
        const QList<T*> found = root->findChildren<T*>();
        return found.isEmpty() ? nullptr : found.last();
    }

    // Answers the open delete question, ticking its box first when asked to.
    void answerDelete(bool yes, bool tick = false)
    {
        // The dialog may open only after a turn of the event loop, so it is waited for.
        ASSERT_TRUE(waitUntil([&] { return top<ui::ConfirmDialog>() != nullptr; }));
        ui::ConfirmDialog* dialog = top<ui::ConfirmDialog>();
        // The box has to be ticked before the answer, because the answer closes the dialog.
        if (tick)
            dialog->findChild<ui::CheckBox*>(QStringLiteral("CosDeleteSkipBox"))->click();
        (yes ? dialog->confirmButton() : dialog->cancelButton())->click();
        // Removes the closed dialog now, so that a later top() does not take it for a new
        // question.
        flushDeletes();
    }
};

TEST_F(CosSyncPanelTest, WithoutCloudSyncInTheEditionOnlyTheNoticeShowsAndNothingIsRead)
{
    compliance.cloudSyncAllowed = false;
    // The container may already hold the value in which cloud sync is allowed, so the provider
    // must be read afresh before the panel asks for it.
    container.invalidate(platformComplianceProvider);
    server.clearRequests();
    CosSyncPanel* panel = showPanel();
    // Nothing is expected to happen, so there is no condition to wait for; the fixed time gives an
    // unwanted request the chance to show up.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(child<QWidget>(panel, "CosSyncDisallowed")->isVisibleTo(panel));
    EXPECT_EQ(child<ui::Label>(panel, "CosSyncDisallowed")->text(),
        QStringLiteral("当前平台未启用云同步，请使用 P2P 设备同步。"));
    EXPECT_FALSE(child<QWidget>(panel, "CosSyncContent")->isVisibleTo(panel));
    // The fixture's stored configuration is complete, so an empty field shows that it was not
    // loaded into the form.
    EXPECT_TRUE(fieldText(panel, "CosSecretIdField").isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(CosSyncPanelTest, InPeerModeOnlyTheNoticeShowsYetACompleteConfigurationListsOnce)
{
    container.setState(syncModeProvider, SyncMode::p2p);
    // The listing runs although the content is hidden, so showListed also works in peer mode.
    CosSyncPanel* panel = showListed(false, 280);
    EXPECT_EQ(child<ui::Label>(panel, "CosSyncModeLine")->text(),
        QStringLiteral("当前方案：P2P 直连。切换方案请到「全局设置 → 同步方案」。"));
    EXPECT_TRUE(child<QWidget>(panel, "CosSyncP2pNotice")->isVisibleTo(panel));
    EXPECT_FALSE(child<QWidget>(panel, "CosSyncContent")->isVisibleTo(panel));
    EXPECT_TRUE(child<QWidget>(panel, "CosSyncTitle")->isVisibleTo(panel))
        << "embedded, the title is in the body";
    // Leaves time for a second listing; the count must still be 1 after it.
    pumpEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(requestsOf("GET"), 1);

    // Switching the mode redraws the panel with the cloud content, tutorial folded.
    container.setState(syncModeProvider, SyncMode::cos);
    // Read straight after the mode change, with no events pumped: the panel has to redraw within
    // setState.
    EXPECT_TRUE(child<QWidget>(panel, "CosSyncContent")->isVisibleTo(panel));
    EXPECT_FALSE(child<QWidget>(panel, "CosSyncP2pNotice")->isVisibleTo(panel));
    EXPECT_FALSE(child<CosSetupTutorial>(panel, "CosSetupTutorial")->isExpanded());
}

// A failed test looks like a failure: the status line in the kit's error look, the server's own
// words after our sentence. So do the panel's failure toasts.
TEST_F(CosSyncPanelTest, FailuresShowInTheErrorLook)
{
    CosSyncPanel* panel = showPanel();
    // The listing after the first frame has run, so the refusal goes to the test.
    ASSERT_TRUE(waitUntil([&] { return panel->remote().loaded; }, std::chrono::seconds(10)));
    server.enqueue(LocalCosResponse::error(403, QStringLiteral("InvalidAccessKeyId"),
        QStringLiteral("The Access Key Id you provided does not exist in our records.")));
    finishing(panel, QStringLiteral("test"), [&] { click(panel, "CosTestButton"); });
    // The line joins our sentence, the HTTP status and the server's message. The error code,
    // InvalidAccessKeyId, is not shown.
    EXPECT_EQ(panel->statusLine(),
        QStringLiteral(
            "连接失败（HTTP 403）：The Access Key Id you provided does not exist in our records."));
    EXPECT_TRUE(panel->statusFailed());
    EXPECT_EQ(child<ui::StatusBox>(panel, "CosStatusBox")->state(), ui::StatusBox::State::failed);

    // The second failure arises in the panel itself: with no SecretId the form is incomplete, and
    // the line names the four fields without an HTTP status.
    type(panel, "CosSecretIdField", QString());
    finishing(panel, QStringLiteral("test"), [&] { click(panel, "CosTestButton"); });
    EXPECT_EQ(panel->statusLine(), QStringLiteral("配置不完整：请填写 SecretId、SecretKey、Bucket、Region"));
    EXPECT_EQ(child<ui::StatusBox>(panel, "CosStatusBox")->state(), ui::StatusBox::State::failed);
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("cos_panel_test_failed_dark"));
}

TEST_F(CosSyncPanelTest, TypedKeysAreSavedTrimmedAndTheTestReachesTheBucket)
{
    // Together with the emptied device name, this starts the panel from nothing stored. That is
    // also why showPanel is used: showListed waits for a listing that only a complete
    // configuration starts.
    forgetConfiguration();
    await(saveCosDeviceName(prefs, QString()));
    CosSyncPanel* panel = showPanel();
    // With nothing stored the region field opens with a default, while the other fields have to be
    // typed.
    EXPECT_EQ(fieldText(panel, "CosRegionField"), QStringLiteral("ap-guangzhou"));
    QLineEdit* key = child<ui::TextField>(panel, "CosSecretKeyField")->lineEdit();
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);

    type(panel, "CosSecretIdField", QStringLiteral("  ") + LocalCosServer::defaultSecretId());
    // U+3000 is the full-width space used in East Asian text. It must be trimmed like an ordinary
    // blank, or the key would not match the server's and the test would fail.
    type(panel, "CosSecretKeyField", LocalCosServer::defaultSecretKey() + QStringLiteral("\u3000"));
    type(panel, "CosBucketField", LocalCosServer::defaultBucket());
    // A region of blanks counts as empty and falls back to ap-guangzhou, as the stored value below
    // shows.
    type(panel, "CosRegionField", QStringLiteral("  "));
    type(panel, "CosDeviceNameField", QStringLiteral(" 书房电脑 "));
    // The test button saves the form before it contacts the bucket, so one press yields both the
    // status line and the toast about saving.
    finishing(panel, QStringLiteral("test"), [&] { click(panel, "CosTestButton"); });
    EXPECT_EQ(panel->statusLine(), QStringLiteral("连接成功，bucket 可访问"));
    EXPECT_EQ(child<ui::Label>(panel, "CosStatusLine")->text(), QStringLiteral("连接成功，bucket 可访问"));
    EXPECT_EQ(child<ui::StatusBox>(panel, "CosStatusBox")->state(), ui::StatusBox::State::info);
    EXPECT_EQ(toastText(), QStringLiteral("COS 配置已保存到本机"));

    // Read back from the preferences and the secret store, not from the panel, so this checks what
    // a restart would find.
    const CosConfig stored = CosConfig::fromPrefs(*prefs, secrets.get());
    EXPECT_EQ(stored.secretId, LocalCosServer::defaultSecretId());
    EXPECT_EQ(stored.secretKey, LocalCosServer::defaultSecretKey());
    EXPECT_EQ(stored.region, QStringLiteral("ap-guangzhou"));
    EXPECT_EQ(cosDeviceNameFromPrefs(*prefs), QStringLiteral("书房电脑"));
    // Here the raw preference is read without the secret store, so the text that really lies in
    // the preferences is compared.
    EXPECT_NE(
        prefs->getString(SecretStore::cosSecretKey()).value_or(QString()), LocalCosServer::defaultSecretKey())
        << "the key is never stored in clear";

    // The eye shows the key and hides it again.
    auto* eye = key->parentWidget()->findChild<ui::IconButton*>(QStringLiteral("revealButton"));
    ASSERT_TRUE(eye);
    eye->click();
    EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    eye->click();
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);

    // Emptied fields remove the stored key and device name.
    type(panel, "CosSecretKeyField", QString());
    type(panel, "CosDeviceNameField", QStringLiteral(" "));
    // Calls the save directly and awaits it, since pressing the test button would also run the
    // connection test.
    ASSERT_TRUE(await(panel->_saveConfig()));
    EXPECT_TRUE(CosConfig::fromPrefs(*prefs, secrets.get()).secretKey.isEmpty());
    // A blank name removes the entry; it is not stored as an empty string.
    EXPECT_FALSE(prefs->getString(CosConfig::deviceNameKey()).has_value());
}

TEST_F(CosSyncPanelTest, AFormTheServiceCannotTakeIsSavedAndTheTestLineSaysWhy)
{
    struct Case {
        const char* name;
        QString secretId;
        QString bucket;
        QString status;
    };
    // Each case breaks one thing. The second has a valid SecretId again, so only the bucket is
    // wrong. COS puts the bucket name into the host name, where a slash would end the host early,
    // at evil.example.
    const Case cases[] = {
        { "incomplete", QString(), LocalCosServer::defaultBucket(),
            QStringLiteral("配置不完整：请填写 SecretId、SecretKey、Bucket、Region") },
        { "bucket with a slash", LocalCosServer::defaultSecretId(),
            QStringLiteral("evil.example/x-1250000000"),
            QStringLiteral("连接失败：COS 配置有误：Bucket 或 Region 格式不正确") },
    };
    CosSyncPanel* panel = showListed();
    for (const Case& c : cases) {
        // Cleared for each case, so the check at the end of the loop sees only what this press of
        // the button sent.
        server.clearRequests();
        type(panel, "CosSecretIdField", c.secretId);
        type(panel, "CosBucketField", c.bucket);
        finishing(panel, QStringLiteral("test"), [&] { click(panel, "CosTestButton"); });
        EXPECT_EQ(panel->statusLine(), c.status) << c.name;
        EXPECT_EQ(CosConfig::fromPrefs(*prefs, secrets.get()).bucket, c.bucket)
            << c.name << ": saved as typed";
        // Both forms are refused before the network is used, so the server must have seen nothing.
        EXPECT_TRUE(server.requests().isEmpty()) << c.name;
    }
}

TEST_F(CosSyncPanelTest, TheQuotaShowsAsStoredAndAStoredPetabyteUnitBecomesTerabytes)
{
    CosSyncPanel* panel = showListed();
    EXPECT_EQ(fieldText(panel, "CosQuotaValueField"), QStringLiteral("500.0"));
    EXPECT_EQ(child<ui::SelectField>(panel, "CosQuotaUnitField")->displayedText(), QStringLiteral("MB"));

    // The panel already open keeps the quota it loaded, so a new one has to be shown to read this
    // value.
    await(CosQuotaConfig { 2.5, QStringLiteral("pb") }.save(prefs));
    panel->deleteLater();
    // Runs the posted deletion, so the old panel is gone before the next one takes its place on
    // the page.
    flushDeletes();
    panel = showListed();
    EXPECT_EQ(fieldText(panel, "CosQuotaValueField"), QStringLiteral("2.5"));
    // Only the unit changes; the number is not converted. A stored 2.5 PB shows as 2.5 TB, and
    // saving the untouched form writes that back.
    EXPECT_EQ(child<ui::SelectField>(panel, "CosQuotaUnitField")->displayedText(), QStringLiteral("TB"));
    finishing(panel, QStringLiteral("quota"), [&] { click(panel, "CosSaveQuotaButton"); });
    const CosQuotaConfig asTerabytes { 2.5, QStringLiteral("tb") };
    EXPECT_EQ(CosQuotaConfig::fromPrefs(*prefs), asTerabytes);
}

TEST_F(CosSyncPanelTest, QuotaEntriesFallBackOrMeanNoLimit)
{
    // One entry in the form and what must come of it. The unit is an index into the select field:
    // 0 is KB, 1 is MB and 2 is TB. The prunes flag tells whether the save must go on to clean up
    // old snapshots.
    struct Case {
        const char* name;
        QString typed;
        int unit;
        CosQuotaConfig stored;
        QString toast;
        bool prunes;
    };
    const QString pruned = QStringLiteral("历史版本容量已保存，超限的旧快照已清理");
    const QString unlimited = QStringLiteral("历史版本容量已设为不限制");
    // Text that is no finite number falls back to 500 in the unit chosen: "abc" with index 1 gives
    // 500 MB, and blanks with index 0 give 500 KB. Zero and negative numbers are kept as typed, -3
    // staying -3, and mean no limit, so nothing is pruned.
    const Case cases[] = {
        { "letters", QStringLiteral("abc"), 1, { 500, QStringLiteral("mb") }, pruned, true },
        { "nothing", QStringLiteral("  "), 0, { 500, QStringLiteral("kb") }, pruned, true },
        { "zero", QStringLiteral("0"), 1, { 0, QStringLiteral("mb") }, unlimited, false },
        { "negative", QStringLiteral("-3"), 1, { -3, QStringLiteral("mb") }, unlimited, false },
        { "two terabytes", QStringLiteral("2"), 2, { 2, QStringLiteral("tb") }, pruned, true },
        // Not numbers the preferences file could hold: the default, not a limit of nothing.
        { "not a number", QStringLiteral("NaN"), 1, { 500, QStringLiteral("mb") }, pruned, true },
        { "infinite", QStringLiteral("inf"), 2, { 500, QStringLiteral("tb") }, pruned, true },
    };
    CosSyncPanel* panel = showListed();
    for (const Case& c : cases) {
        // The cases share one panel and one server, so requests of the case before must not count
        // in the check on pruning.
        server.clearRequests();
        type(panel, "CosQuotaValueField", c.typed);
        child<ui::SelectField>(panel, "CosQuotaUnitField")->choose(c.unit);
        finishing(panel, QStringLiteral("quota"), [&] { click(panel, "CosSaveQuotaButton"); });
        EXPECT_EQ(CosQuotaConfig::fromPrefs(*prefs), c.stored) << c.name;
        EXPECT_EQ(toastText(), c.toast) << c.name;
        EXPECT_EQ(requestsOf("GET") > 0, c.prunes) << c.name << ": the quota operation lists the bucket";
        EXPECT_EQ(fieldText(panel, "CosQuotaValueField"), c.typed) << c.name << ": the field keeps the text";
    }
    // The cap applies when the size is worked out in bytes, not when it is stored: the table above
    // keeps 2 TB as 2 TB, while bytes() stops at maxBytes.
    const CosQuotaConfig twoTerabytes { 2, QStringLiteral("tb") };
    EXPECT_EQ(twoTerabytes.bytes(), CosQuotaConfig::maxBytes) << "counts as 1 TiB";
}

TEST_F(CosSyncPanelTest, AFailingPruneReplacesTheSuccessToast)
{
    // Two snapshots of one device, 4096 bytes each. The limit of 1 KB set below is far under their
    // 8192 bytes, so pruning has something to delete.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    server.putObject(QStringLiteral("morrowick/backups/PC/old.db"), QByteArray(4096, 'o'), now.addSecs(-100));
    server.putObject(QStringLiteral("morrowick/backups/PC/new.db"), QByteArray(4096, 'n'), now.addSecs(-10));
    // The handler sees each request first. An empty result leaves the request to the server's
    // normal answer, so the listing still works and only deletions fail.
    server.setHandler([](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
        if (request.method == "DELETE")
            return LocalCosResponse::error(
                500, QStringLiteral("InternalError"), QStringLiteral("disk on fire"));
        return std::nullopt;
    });
    CosSyncPanel* panel = showListed();
    type(panel, "CosQuotaValueField", QStringLiteral("1"));
    child<ui::SelectField>(panel, "CosQuotaUnitField")->choose(0);
    finishing(panel, QStringLiteral("quota"), [&] { click(panel, "CosSaveQuotaButton"); });
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("历史版本容量已保存，但清理旧快照失败：")))
        << toastText().toStdString();
    const CosQuotaConfig kept { 1, QStringLiteral("kb") };
    EXPECT_EQ(CosQuotaConfig::fromPrefs(*prefs), kept) << "the limit stays saved";
    // One attempt and no more: the refused deletion is not sent again.
    EXPECT_EQ(requestsOf("DELETE"), 1);
}

TEST_F(CosSyncPanelTest, AutoSyncEntriesFallBackAreClampedAndRestartTheScheduler)
{
    // The two typed texts, and the whole numbers that must be stored after parsing and limiting.
    struct Case {
        const char* name;
        QString minutes;
        QString rounds;
        qint64 storedMinutes;
        qint64 storedRounds;
    };
    // Text that is no whole number gives the default, 30 minutes or 5 rounds; so "2.5" becomes 30,
    // not 2. Whole numbers are held within 1 to 1440 minutes and 1 to 100 rounds: "0" becomes 1,
    // "250" becomes 100, "5000" becomes 1440 and "-4" becomes 1. Blanks and a plus sign are
    // accepted, so " +7 " is 7.
    const Case cases[] = {
        { "empty and letters", QString(), QStringLiteral("五"), 30, 5 },
        { "out of range", QStringLiteral("0"), QStringLiteral("250"), 1, 100 },
        { "too many minutes", QStringLiteral("5000"), QStringLiteral(" +7 "), 1440, 7 },
        { "a decimal is no whole number", QStringLiteral("2.5"), QStringLiteral("-4"), 30, 1 },
    };
    CosSyncPanel* panel = showListed();
    // The field opens with 10, yet unreadable text is stored as 30: the fallback is a fixed
    // default, not the value that was there before.
    EXPECT_EQ(fieldText(panel, "CosMinutesField"), QStringLiteral("10"));
    EXPECT_EQ(fieldText(panel, "CosRoundsField"), QStringLiteral("5"));
    // A click flips a switch: this one turns the rounds on, and the next turns the sync at startup
    // off. Both are set once and must survive each of the saves in the loop.
    child<ui::ToggleSwitch>(panel, "CosRoundsSwitch")->click();
    child<ui::ToggleSwitch>(panel, "CosStartupSwitch")->click();
    for (const Case& c : cases) {
        type(panel, "CosMinutesField", c.minutes);
        type(panel, "CosRoundsField", c.rounds);
        finishing(panel, QStringLiteral("autoSync"), [&] { click(panel, "CosSaveAutoSyncButton"); });
        const CosAutoSyncConfig stored = CosAutoSyncConfig::fromPrefs(*prefs);
        EXPECT_EQ(stored.intervalMinutes, c.storedMinutes) << c.name;
        EXPECT_EQ(stored.rounds, c.storedRounds) << c.name;
        EXPECT_TRUE(stored.intervalEnabled && stored.roundsEnabled && !stored.startupEnabled) << c.name;
        EXPECT_EQ(toastText(), QStringLiteral("自动同步设置已保存")) << c.name;
        EXPECT_EQ(fieldText(panel, "CosMinutesField"), c.minutes) << c.name;
        // Compares the scheduler in use, not only the preferences, so a save that failed to
        // restart it would be noticed.
        EXPECT_EQ(container.read(cosAutoSyncSchedulerProvider)->period(),
            CosAutoSyncScheduler::periodFor(c.storedMinutes))
            << c.name;
    }
}

TEST_F(CosSyncPanelTest, UploadsToastAndLeaveTheListingUntilARefresh)
{
    CosSyncPanel* panel = showListed();
    EXPECT_EQ(child<ui::Label>(panel, "CosRemoteEmpty")->text(), QStringLiteral("云端暂无文件。"));
    finishing(panel, QStringLiteral("uploadSnapshot"), [&] { click(panel, "CosUploadSnapshotButton"); });
    EXPECT_EQ(toastText(), QStringLiteral("对话快照已上传到 COS"));
    // The object is on the server while the panel's listing is still empty: an upload does not
    // refresh the list by itself.
    EXPECT_TRUE(server.object(CosSyncService::snapshotKey()).has_value());
    EXPECT_TRUE(panel->remote().listing.isEmpty());

    finishing(panel, QStringLiteral("uploadBackups"), [&] { click(panel, "CosUploadBackupsButton"); });
    // The number of backups is not fixed by this test, so only the words around it are compared.
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("已上传 "))) << toastText().toStdString();
    EXPECT_TRUE(toastText().endsWith(QStringLiteral(" 个备份到 COS")));

    finishing(panel, QStringLiteral("refresh"), [&] { click(panel, "CosRefreshButton"); });
    EXPECT_FALSE(panel->remote().listing.isEmpty());
    // The listing data is there once the refresh ends, but its rows are made on the next turn of
    // the event loop, and rowOf needs them.
    pumpEvents(std::chrono::milliseconds(10));
    QWidget* snapshot = rowOf(panel, CosSyncService::snapshotKey());
    ASSERT_TRUE(snapshot);

    // Saving a cloud file as a local backup only downloads it.
    finishing(panel, QStringLiteral("download"),
        [&] { child<QAbstractButton>(snapshot, "CosRemoteDownload")->click(); });
    EXPECT_EQ(toastText(), QStringLiteral("已下载到本地备份，可在「备份」页查看"));
    // The local copy gets a prefix: snapshot.db in the cloud is looked for as cloud-snapshot.db in
    // the backup directory.
    const QString backups = await(container.readAsync(backupServiceProvider))->backupDirectory();
    EXPECT_TRUE(QFileInfo::exists(QDir(backups).filePath(QStringLiteral("cloud-snapshot.db"))));
}

TEST_F(CosSyncPanelTest, TheListingIsGroupedByFolderWithSizesInKilobytes)
{
    putBucket();
    CosSyncPanel* panel = showListed();
    // Folders do not follow the times of their files: backups/Laptop comes before backups/PC
    // although pc-new.db is newer than lap.db. Files outside the named folders come last, under
    // 其他.
    EXPECT_EQ(folderNames(panel),
        QStringList({ QStringLiteral("snapshots"), QStringLiteral("killer"), QStringLiteral("backups/Laptop"),
            QStringLiteral("backups/PC"), QStringLiteral("其他") }));
    QWidget* snapshot = rowOf(panel, CosSyncService::snapshotKey());
    ASSERT_TRUE(snapshot);
    // The expected time is taken from the listed object, because putBucket does not hand out the
    // times it used.
    const auto listed = std::find_if(panel->remote().listing.cbegin(), panel->remote().listing.cend(),
        [](const CosObject& o) { return o.key == CosSyncService::snapshotKey(); });
    ASSERT_NE(listed, panel->remote().listing.cend());
    ASSERT_TRUE(listed->lastModified);
    // The size is 2 × 1048576 bytes, divided by 1024: 2048.0 KB, with no step up to megabytes. The
    // no-break spaces keep the size with its unit and the date with its time when the line wraps.
    EXPECT_EQ(child<ui::Label>(snapshot, "CosRemoteRowDetail")->text(),
        QStringLiteral("snapshot.db\u00A0· 2048.0\u00A0KB\u00A0· ")
            + listed->lastModified->toLocalTime().toString(QStringLiteral("yyyy-MM-dd\u00A0HH:mm")));
    EXPECT_FALSE(child<ui::Label>(snapshot, "CosRemoteRowDetail")->isCut()) << "size and time always show";
    // The tag names the device, taken from the folder under backups.
    EXPECT_EQ(
        child<ui::Label>(rowOf(panel, QStringLiteral("morrowick/backups/PC/pc-new.db")), "CosRemoteRowTag")
            ->text(),
        QStringLiteral("PC"));

    // Folding a folder hides its rows; a refresh keeps it folded.
    QWidget* pcHeader = nullptr;
    for (QWidget* header : panel->findChildren<QWidget*>(QStringLiteral("CosFolderHeader")))
        if (header->property("folder") == QStringLiteral("backups/PC"))
            pcHeader = header;
    ASSERT_TRUE(pcHeader);
    mouse(pcHeader, QEvent::MouseButtonPress, QPointF(10, 10));
    mouse(pcHeader, QEvent::MouseButtonRelease, QPointF(10, 10));
    pumpEvents(std::chrono::milliseconds(20));
    // Six rows less the two PC files leave four.
    EXPECT_EQ(rows(panel).size(), 4);
    finishing(panel, QStringLiteral("refresh"), [&] { click(panel, "CosRefreshButton"); });
    // Four again, although the listing was read anew: the folded state does not depend on the
    // rows, which a refresh replaces.
    EXPECT_EQ(rows(panel).size(), 4);
}

TEST_F(CosSyncPanelTest, ASecondaryClickStartsSelectingAndSeparatorsSelectRanges)
{
    putBucket();
    CosSyncPanel* panel = showListed();
    // Positions in the newest-first listing: 0 snapshot, 1 killer, 2 pc-new, 3 lap, 4 pc-old, 5 odd.
    QWidget* killer = rowOf(panel, QStringLiteral("morrowick/killer/killer.json"));
    ASSERT_TRUE(killer);
    // Checked before selecting as well, so that the hidden buttons below are known to be an effect
    // of the click.
    EXPECT_TRUE(child<QWidget>(killer, "CosRemoteMerge")->isVisibleTo(panel));
    // The secondary click does two things at once: it turns selecting on and picks the row under
    // the pointer, which becomes the start of the range chosen below.
    mouse(killer, QEvent::MouseButtonPress, QPointF(20, 10), Qt::RightButton);
    mouse(killer, QEvent::MouseButtonRelease, QPointF(20, 10), Qt::RightButton);
    EXPECT_EQ(panel->remote().selection(), QStringList { QStringLiteral("morrowick/killer/killer.json") });
    for (QWidget* row : rows(panel))
        EXPECT_FALSE(child<QWidget>(row, "CosRemoteMerge")->isVisibleTo(panel));
    EXPECT_FALSE(child<QWidget>(panel, "CosRemoteStartDelete")->isVisibleTo(panel));
    EXPECT_EQ(child<ui::Label>(panel, "CosSelectedCount")->text(), QStringLiteral("已选 1 项"));

    // The separator under pc-old (position 4) selects 1 to 4, across folders.
    QWidget* pcOld = rowOf(panel, QStringLiteral("morrowick/backups/PC/pc-old.db"));
    QWidget* below = nullptr;
    // Each strip is told apart only by where it lies: the one wanted has its top edge at the
    // bottom edge of the pc-old row. Hidden strips are skipped.
    for (QWidget* strip : panel->findChildren<QWidget*>(QStringLiteral("CosRangeBelow")))
        if (strip->isVisibleTo(panel)
            && strip->mapTo(panel, QPoint()).y() == pcOld->mapTo(panel, QPoint(0, pcOld->height())).y())
            below = strip;
    ASSERT_TRUE(below);
    EXPECT_EQ(below->toolTip(), QStringLiteral("多选到此处"));
    mouse(below, QEvent::MouseButtonPress, QPointF(5, 5));
    mouse(below, QEvent::MouseButtonRelease, QPointF(5, 5));
    // Positions 1 to 4 are killer, pc-new, lap and pc-old. The snapshot at 0 and odd.db at 5 stay
    // out.
    EXPECT_EQ(panel->remote().selection().size(), 4);
    EXPECT_EQ(child<QAbstractButton>(panel, "CosDeleteSelected")->text(), QStringLiteral("删除所选 4 个"));

    // A tap in multi-select mode toggles a row.
    QWidget* lap = rowOf(panel, QStringLiteral("morrowick/backups/Laptop/lap.db"));
    mouse(lap, QEvent::MouseButtonPress, QPointF(20, 10));
    mouse(lap, QEvent::MouseButtonRelease, QPointF(20, 10));
    // The lap row was inside the range, so the tap takes it out: 4 - 1 = 3.
    EXPECT_EQ(panel->remote().selection().size(), 3);

    click(panel, "CosCancelSelection");
    EXPECT_TRUE(panel->remote().selection().isEmpty());
    for (QWidget* row : rows(panel))
        EXPECT_TRUE(child<QWidget>(row, "CosRemoteMerge")->isVisibleTo(panel));
}

TEST_F(CosSyncPanelTest, DeletingASelectionCountsOnlyWhatWentAndRefreshes)
{
    putBucket();
    // Only the laptop's file is refused; other deletions take the server's normal course, so one
    // batch holds both outcomes.
    server.setHandler([](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
        if (request.method == "DELETE" && request.key == QStringLiteral("morrowick/backups/Laptop/lap.db"))
            return LocalCosResponse::error(403, QStringLiteral("AccessDenied"), QStringLiteral("no"));
        return std::nullopt;
    });
    CosSyncPanel* panel = showListed();
    // Starting from the button, with no row pressed, picks one file at once. That choice is
    // cancelled next, so the selection below holds exactly the three files named.
    click(panel, "CosRemoteStartDelete");
    EXPECT_EQ(panel->remote().selection(), QStringList { CosSyncService::snapshotKey() })
        << "the newest is picked first";
    click(panel, "CosCancelSelection");
    // The first secondary click starts selecting, and the next ones add their rows to it.
    for (const char* key :
        { "morrowick/backups/PC/pc-new.db", "morrowick/backups/Laptop/lap.db", "morrowick/odd.db" }) {
        QWidget* row = rowOf(panel, QString::fromLatin1(key));
        mouse(row, QEvent::MouseButtonPress, QPointF(20, 10), Qt::RightButton);
        mouse(row, QEvent::MouseButtonRelease, QPointF(20, 10), Qt::RightButton);
    }
    ASSERT_EQ(panel->remote().selection().size(), 3);
    // The question is answered within the action, because the deletion cannot go on before that.
    finishing(panel, QStringLiteral("deleteSelected"), [&] {
        click(panel, "CosDeleteSelected");
        // In a lambda, ASSERT leaves only the lambda and not the test.
        ASSERT_TRUE(top<ui::ConfirmDialog>());
        EXPECT_EQ(top<ui::ConfirmDialog>()->findChildren<ui::Label*>().size() > 0, true);
        answerDelete(true);
    });
    // Three files were chosen and one was refused, so the toast counts 2. A partial success keeps
    // the normal look.
    EXPECT_EQ(toastText(), QStringLiteral("已删除 2 个云端文件"));
    EXPECT_FALSE(toastIsError());
    EXPECT_TRUE(panel->remote().selection().isEmpty());
    // Six objects less the two deleted leave four, the refused laptop file among them.
    EXPECT_EQ(panel->remote().listing.size(), 4) << "refreshed after the deletions";
    EXPECT_TRUE(server.object(QStringLiteral("morrowick/backups/Laptop/lap.db")).has_value());
}

TEST_F(CosSyncPanelTest, TheSkipBoxHoldsForEveryPanelUntilTheAppEnds)
{
    putBucket();
    CosSyncPanel* panel = showListed();
    // Declining asks again next time; nothing is deleted.
    child<QAbstractButton>(rowOf(panel, QStringLiteral("morrowick/odd.db")), "CosRemoteDelete")->click();
    // The box is ticked, but the answer is no: the tick takes effect only together with a
    // confirmed deletion.
    answerDelete(false, true);
    // The declined deletion has ended before the next press.
    ASSERT_TRUE(waitUntil([&] { return !panel->isBusy(); }));
    EXPECT_FALSE(CosDeleteConfirmation::skipping());
    EXPECT_TRUE(server.object(QStringLiteral("morrowick/odd.db")).has_value());

    finishing(panel, QStringLiteral("deleteSingle"), [&] {
        child<QAbstractButton>(rowOf(panel, QStringLiteral("morrowick/odd.db")), "CosRemoteDelete")->click();
        // Now tick and confirmation come together, which turns the question off.
        answerDelete(true, true);
    });
    EXPECT_EQ(toastText(), QStringLiteral("已删除云端文件"));
    EXPECT_FALSE(server.object(QStringLiteral("morrowick/odd.db")).has_value());

    // A new panel shows that the choice does not live in the panel that asked. The old one is
    // destroyed first, so it cannot answer in its place.
    panel->deleteLater();
    flushDeletes();
    CosSyncPanel* another = showListed(false, 280);
    finishing(another, QStringLiteral("deleteSingle"), [&] {
        child<QAbstractButton>(
            rowOf(another, QStringLiteral("morrowick/killer/killer.json")), "CosRemoteDelete")
            ->click();
        // This relies on the earlier dialogs being gone from the widget tree, which answerDelete
        // sees to.
        EXPECT_FALSE(top<ui::ConfirmDialog>()) << "no question any more";
    });
    EXPECT_FALSE(server.object(QStringLiteral("morrowick/killer/killer.json")).has_value());
}

TEST_F(CosSyncPanelTest, ADeleteThatFailsIsToldInTheErrorLook)
{
    putBucket();
    server.setHandler([](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
        if (request.method == "DELETE")
            return LocalCosResponse::error(403, QStringLiteral("AccessDenied"), QStringLiteral("no"));
        return std::nullopt;
    });
    CosSyncPanel* panel = showListed();
    finishing(panel, QStringLiteral("deleteSingle"), [&] {
        child<QAbstractButton>(rowOf(panel, QStringLiteral("morrowick/odd.db")), "CosRemoteDelete")->click();
        answerDelete(true);
    });
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("删除失败："))) << toastText().toStdString();
    // The HTTP status has to reach the user, not only the general sentence.
    EXPECT_TRUE(toastText().contains(QStringLiteral("403"))) << toastText().toStdString();
    EXPECT_TRUE(toastIsError());
    // A failure must end the operation too, or the panel would stay busy.
    EXPECT_FALSE(panel->isBusy());
}

TEST_F(CosSyncPanelTest, AListingThatDoesNotAnswerInTimeEndsInAToast)
{
    // Only listings are left hanging; the server takes the request and sends no answer, so the
    // panel's own time limit has to end the wait.
    server.setHandler([](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
        if (request.method == "GET")
            return LocalCosResponse::stalled();
        return std::nullopt;
    });
    // Built by hand and not through showPanel, because the short limit must be set before show()
    // starts the listing.
    auto* panel = new CosSyncPanel(&container, true, page);
    panel->setListingTimeout(std::chrono::milliseconds(200));
    panel->setGeometry(page->rect());
    panel->show();
    // loaded becomes true after a failed listing too. It means that the attempt is over, not that
    // it succeeded.
    ASSERT_TRUE(waitUntil([&] { return panel->remote().loaded; }));
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("读取云端列表失败（可重试）：")))
        << toastText().toStdString();
    EXPECT_FALSE(panel->isBusy());
    EXPECT_EQ(child<ui::Label>(panel, "CosRemoteEmpty")->text(), QStringLiteral("云端暂无文件。"));
}

TEST_F(CosSyncPanelTest, MergingWhileSyncIsPausedSaysSoAndLeavesTheListAlone)
{
    putBucket();
    container.setState(syncBehaviorProvider, SyncPolicy::none);
    CosSyncPanel* panel = showListed();
    int invalidations = 0;
    // A merge that changed conversations would have to invalidate this provider, so the counter
    // shows whether the conversation list was touched.
    container.onInvalidated(conversationsProvider, panel, [&](const QString&) { ++invalidations; });
    // Drops the first listing from the record, so a request found later can only come from the
    // merge.
    server.clearRequests();
    finishing(panel, QStringLiteral("merge"), [&] {
        child<QAbstractButton>(
            rowOf(panel, QStringLiteral("morrowick/backups/PC/pc-new.db")), "CosRemoteMerge")
            ->click();
    });
    // The refusal tells the user which setting to change, and it comes before the object is
    // fetched, as the last check shows.
    EXPECT_EQ(toastText(),
        QStringLiteral(
            "同步已暂停（默认同步行为为「不同步」），请到「全局设置 → 默认同步行为」重新打开同步"));
    EXPECT_EQ(invalidations, 0);
    EXPECT_TRUE(server.requests().isEmpty()) << "the row's object is not downloaded";
}

TEST_F(CosSyncPanelTest, ClearingTheDeletionLogsAsksFirst)
{
    CosSyncPanel* panel = showListed();
    server.putObject(CosSyncService::killerFileKey(), "[]", QDateTime::currentDateTimeUtc());
    click(panel, "CosClearKillerButton");
    // The operation starts only with the confirmation, so the dialog is awaited before finishing
    // is called.
    ASSERT_TRUE(waitUntil([&] { return top<ui::Dialog>() != nullptr; }));
    EXPECT_EQ(top<ui::Dialog>()->title(), QStringLiteral("清空杀手文件"));
    finishing(panel, QStringLiteral("clearKiller"), [&] {
        // The button is found by its text, so with another label nothing would be pressed.
        for (ui::Button* button : top<ui::Dialog>()->findChildren<ui::Button*>())
            if (button->text() == QStringLiteral("确认清空"))
                button->click();
    });
    EXPECT_EQ(toastText(), QStringLiteral("本地及云端杀手文件已清空"));
}

TEST_F(CosSyncPanelTest, TheSettingsSectionOpensThePanelAsAPageUnderItsOwnBar)
{
    // Wires the shell's hooks before the section is used, as its button opens a page that the
    // section does not build itself.
    makeShellHooks(&container);
    auto* section = new SyncModeSection(&container, page);
    section->setGeometry(0, 0, 600, 300);
    section->show();
    section->openButton()->click();
    // The cast gives null when nothing is open or when the top layer is no page, and the check
    // below then ends the test.
    auto* opened = qobject_cast<ui::PageLayer*>(ui::ModalLayer::top());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->header()->title(), QStringLiteral("云同步"));
    auto* panel = qobject_cast<CosSyncPanel*>(opened->content());
    ASSERT_NE(panel, nullptr);
    // The panel works just as it does when shown directly: the configuration is read, then the
    // listing runs, and the grabs must show the end of both.
    ASSERT_TRUE(waitUntil([&] { return panel->isLoaded() && panel->remote().loaded && !panel->isBusy(); }));
    EXPECT_TRUE(panel->showAppBar());
    // showAppBar is true, but the panel leaves its bar out because the page layer already has one.
    // The title in the body, used when embedded, must be absent as well.
    EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("CosSyncAppBar")))
        << "the page's own bar is the title bar";
    EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("CosSyncTitle")));
    pumpEvents(std::chrono::milliseconds(50));
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_settings_page_light"));
    applyPalette(AppPalette::dark());
    pumpEvents(std::chrono::milliseconds(50));
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_settings_page_dark"));
    // The page maker is static and would outlive this test's container, so it is emptied here.
    SyncModeSection::setCloudPageMaker({});
}

// Saves pictures of the panel in its main states, light and dark, and compares nothing itself. The
// order matters: each picture builds on the scroll position, selection and palette left by the
// steps before it.
TEST_F(CosSyncPanelTest, Grabs)
{
    putBucket();
    auto* shellLike = new QWidget(page);
    shellLike->setGeometry(page->rect());
    CosSyncPanel* embedded = showListed(false, 280);
    // setParent hides a widget in Qt, which is why the panel is shown again below. It then takes
    // the place it would have inside the shell, 72 pixels from the left edge.
    embedded->setParent(shellLike);
    embedded->setGeometry(72, 0, 280, page->height());
    shellLike->show();
    embedded->show();
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_embedded_light"));
    applyPalette(AppPalette::dark());
    auto* narrowScroll = embedded->findChild<QScrollArea*>();
    narrowScroll->verticalScrollBar()->setValue(narrowScroll->verticalScrollBar()->maximum());
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_embedded_list_dark"));
    applyPalette(AppPalette::light());
    // Deletes the embedded panel along with its parent and leaves the page free for the full-width
    // one.
    delete shellLike;

    CosSyncPanel* panel = showListed();
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_page_light"));
    applyPalette(AppPalette::dark());
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_page_dark"));

    // The cloud files, then in multi-select mode.
    applyPalette(AppPalette::light());
    auto* scroll = panel->findChild<QScrollArea*>();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_files_light"));
    QWidget* killer = rowOf(panel, QStringLiteral("morrowick/killer/killer.json"));
    mouse(killer, QEvent::MouseButtonPress, QPointF(20, 10), Qt::RightButton);
    mouse(killer, QEvent::MouseButtonRelease, QPointF(20, 10), Qt::RightButton);
    settle();
    // Selecting changes what the list shows, and with it the height of the page, so the end is
    // looked up again after the layout has settled.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_select_light"));
    applyPalette(AppPalette::dark());
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_select_dark"));

    applyPalette(AppPalette::light());
    click(panel, "CosCancelSelection");
    scroll->ensureWidgetVisible(panel->findChild<QWidget*>(QStringLiteral("CosAutoSyncSection")));
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_middle_light"));
    applyPalette(AppPalette::dark());
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_middle_dark"));

    // The tutorial with its pictures, and without them.
    applyPalette(AppPalette::light());
    child<CosSetupTutorial>(panel, "CosSetupTutorial")->setExpanded(true);
    // The opened tutorial makes the page taller only once the layout has run. A scroll bar cuts a
    // value to its current maximum, so scrolling to 700 too early could stop short.
    settle();
    scroll->verticalScrollBar()->setValue(700);
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_tutorial_light"));
    applyPalette(AppPalette::dark());
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_tutorial_dark"));
    // Set before the next panel is made, so that its tutorial card asks this loader and shows
    // placeholders only.
    CosSetupTutorial::setPictureLoader([](const QString&) { return QPixmap(); });
    CosSyncPanel* bare = showListed();
    child<CosSetupTutorial>(bare, "CosSetupTutorial")->setExpanded(true);
    settle();
    grabToPng(root.get(), QStringLiteral("cos_sync_panel_tutorial_missing_dark"));
    // This fixture is not the tutorial's own, whose TearDown resets the loader, so it is done by
    // hand here.
    CosSetupTutorial::setPictureLoader({});
}

} // namespace
