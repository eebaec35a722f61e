/*
 * Checks when data may go to a recipient: the configuration can refuse cloud sync outright, or ask
 * for a consent stored for the recipient as a bool in the preferences. The tests write consents
 * through DataRecipient, SettingsRepository or the preferences themselves, then ask for the answer
 * under a configuration of their choice. The agreement's acceptance is kept in the same store,
 * under a key that carries its version.
 */
#include "core/data_recipient.h"
#include "core/platform_compliance_config.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "settings/settings_repository.h"
#include "support/qt_helpers.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

std::shared_ptr<SharedPreferences> openPrefs()
{
    return SharedPreferences::open(AppPaths::preferencesFile());
}

// With this configuration the stored choice decides; with perRecipientConsent off, a recipient
// needs no stored value.
PlatformComplianceConfig withConsent()
{
    PlatformComplianceConfig config;
    config.perRecipientConsent = true;
    return config;
}

} // namespace

TEST(DataRecipient, ThisBuildAllowsEveryRecipientWithoutStoredConsent)
{
    auto prefs = openPrefs();
    // The three expectations on the configuration pin what the loop rests on: nothing is stored,
    // yet each recipient is allowed, because no consent is asked for.
    const auto& config = PlatformComplianceConfig::current();
    EXPECT_TRUE(config.cloudSyncAllowed);
    EXPECT_FALSE(config.perRecipientConsent);
    EXPECT_FALSE(config.useKeychain);
    for (auto value : DataRecipient::values)
        EXPECT_TRUE(DataRecipient(value).isAllowedFor(*prefs, config))
            << DataRecipient(value).toString().toStdString();
}

TEST(DataRecipient, AnEditionWithoutCloudSyncRefusesCosEvenWithConsent)
{
    auto prefs = openPrefs();
    // Stores a consent for each recipient first, so that the refusal of tencentCos below can come
    // only from cloudSyncAllowed.
    for (auto value : DataRecipient::values)
        ASSERT_TRUE(await(prefs->setBool(DataRecipient(value).prefsKey(), true)));
    // Both rounds expect the same: in the first the consents are not asked for, in the second they
    // are all there. Neither may bring cloud sync back.
    for (bool perRecipient : { false, true }) {
        PlatformComplianceConfig config;
        config.cloudSyncAllowed = false;
        config.perRecipientConsent = perRecipient;
        EXPECT_FALSE(DataRecipient(DataRecipient::tencentCos).isAllowedFor(*prefs, config));
        EXPECT_TRUE(DataRecipient(DataRecipient::deviceSync).isAllowedFor(*prefs, config));
        EXPECT_TRUE(DataRecipient(DataRecipient::deepSeek).isAllowedFor(*prefs, config));
    }
}

TEST(DataRecipient, PerRecipientConsentFollowsTheStoredChoice)
{
    auto prefs = openPrefs();
    const auto config = withConsent();
    const DataRecipient recipient = DataRecipient::customAiEndpoint;
    // Nothing stored counts as a refusal.
    EXPECT_FALSE(recipient.isAllowedFor(*prefs, config));

    await(recipient.setAllowed(prefs, true));
    EXPECT_TRUE(recipient.isAllowedFor(*prefs, config));
    // Asks for the store again by its path and reads the key written out in full, so a consent
    // kept only inside the recipient object would not pass.
    EXPECT_EQ(SharedPreferences::open(AppPaths::preferencesFile())
                  ->getBool("morrowick.privacy.v1.customAiEndpoint"),
        true);
    // A consent given to one recipient does not carry over to another.
    EXPECT_FALSE(DataRecipient(DataRecipient::deepSeek).isAllowedFor(*prefs, config));

    await(recipient.setAllowed(prefs, false));
    EXPECT_FALSE(recipient.isAllowedFor(*prefs, config));

    // A consent of the wrong kind is no consent.
    ASSERT_TRUE(await(prefs->setString(DataRecipient(DataRecipient::deviceSync).prefsKey(), "true")));
    EXPECT_FALSE(DataRecipient(DataRecipient::deviceSync).isAllowedFor(*prefs, config));
}

TEST(DataRecipient, NamesKeysAndPermissionTexts)
{
    // Stored consents are found by these exact keys, so a key that changes leaves the choices
    // already made unread.
    struct Case {
        DataRecipient recipient;
        const char* key;
        const char* text;
        const char* permission;
    };
    const Case cases[] = {
        { DataRecipient::deepSeek, "morrowick.privacy.v1.deepSeek", "DataRecipient.deepSeek",
            "请先在「全局设置 → 关于 → 隐私与数据」中允许 DeepSeek。" },
        { DataRecipient::customAiEndpoint, "morrowick.privacy.v1.customAiEndpoint",
            "DataRecipient.customAiEndpoint",
            "请先在「全局设置 → 关于 → 隐私与数据」中允许 自定义 AI 服务。" },
        { DataRecipient::tencentCos, "morrowick.privacy.v1.tencentCos", "DataRecipient.tencentCos",
            "请先在「全局设置 → 关于 → 隐私与数据」中允许 腾讯云 COS。" },
        { DataRecipient::deviceSync, "morrowick.privacy.v1.deviceSync", "DataRecipient.deviceSync",
            "请先在「全局设置 → 关于 → 隐私与数据」中允许 配对设备和 WebRTC 服务。" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.recipient.prefsKey(), QString::fromUtf8(c.key));
        EXPECT_EQ(c.recipient.toString(), QString::fromUtf8(c.text));
        EXPECT_EQ(c.recipient.permissionRequired(), QString::fromUtf8(c.permission));
        EXPECT_FALSE(c.recipient.description().isEmpty());
    }
    // Only the opening words are fixed; the rest of the description may change without touching
    // this test.
    EXPECT_TRUE(DataRecipient(DataRecipient::deviceSync)
                    .description()
                    .startsWith(QString::fromUtf8("允许 Morrowick 与你确认配对的设备")));
}

TEST(DataRecipient, RefusedWriteFailsWithTheConsentMessage)
{
    // The store is opened while its path is still free, and the folder is put there afterwards:
    // this way it is the save that fails, not the opening.
    auto prefs = openPrefs();
    // A folder where the file should be makes every save fail, even for root.
    ASSERT_TRUE(QDir().mkpath(AppPaths::preferencesFile()));
    const DataRecipient recipient = DataRecipient::tencentCos;
    try {
        // A failed save is reported by an exception, not by a result the caller could overlook.
        await(recipient.setAllowed(prefs, true));
        FAIL() << "the refused write was reported as success";
    } catch (const ConsentSaveError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8("无法保存隐私授权"));
    }
    // The store was re-read, so the refused consent is not in force.
    EXPECT_FALSE(recipient.isAllowedFor(*prefs, withConsent()));
}

TEST(DataRecipient, AgreementAcceptanceIsPerVersion)
{
    auto prefs = openPrefs();
    SettingsRepository repo(prefs, nullptr);
    const auto& config = PlatformComplianceConfig::current();
    EXPECT_FALSE(repo.isAgreementAccepted(config));
    EXPECT_TRUE(await(repo.setAgreementAccepted(config)));
    EXPECT_TRUE(repo.isAgreementAccepted(config));
    // The version ends the key, here v1_0_0. A configuration with v2_0_0 therefore looks under
    // another key, finds nothing, and the earlier acceptance does not count for it.
    EXPECT_EQ(prefs->getBool("morrowick.agreement_accepted_v1_0_0"), true);

    PlatformComplianceConfig next;
    next.agreementVersion = "v2_0_0";
    EXPECT_FALSE(repo.isAgreementAccepted(next));

    // Consent through the repository lands on the same keys.
    EXPECT_FALSE(repo.isDataRecipientAllowed(DataRecipient::deepSeek, withConsent()));
    await(repo.setDataRecipientAllowed(DataRecipient::deepSeek, true));
    EXPECT_TRUE(repo.isDataRecipientAllowed(DataRecipient::deepSeek, withConsent()));
}
