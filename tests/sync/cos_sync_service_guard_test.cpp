/*
 * Checks what keeps a CosSyncService from reaching the network, and which text the user gets when
 * a call is refused or the connection fails. The guard tests share one table of network
 * operations; a helper runs the whole table against a service and then asks the local server
 * whether it saw a connection. Preferences, secrets and compliance settings decide the outcome, so
 * a test sets those up before the calls it judges. Later tests cover timeouts, certificate
 * refusal, a closed port, the round counter and how the provider replaces the service.
 */
#include "cos_fixture.h"

#include "base/di/provider_container.h"
#include "core/data_recipient.h"
#include "core/shared_prefs_provider.h"
#include "sync/cos_auto_sync_config.h"

#include <QTemporaryDir>

#include <chrono>

namespace {

// Compared character by character. The same text is expected when consent is missing and when the
// edition has no cloud sync.
const QString kConsentText = QStringLiteral("请先在「全局设置 → 关于 → 隐私与数据」中允许 腾讯云 COS。");

// Every operation that goes to the network, each once.
std::vector<std::pair<const char*, std::function<void(CosSyncService&)>>> networkOperations(
    const QString& file)
{
    // The service is a parameter, so the table works for services built with different settings.
    // The file path is captured by value because the returned functions outlive this call.
    return {
        { "list", [](CosSyncService& s) { await(s.listObjects()); } },
        { "download", [](CosSyncService& s) { await(s.downloadBytes(QStringLiteral("morrowick/x"))); } },
        { "upload", [file](CosSyncService& s) { await(s.uploadFile(file, CosSyncService::snapshotKey())); } },
        { "delete", [](CosSyncService& s) { await(s.deleteObject(QStringLiteral("morrowick/x"))); } },
        { "upload log", [](CosSyncService& s) { await(s.uploadKillerFile(QStringLiteral("[]"))); } },
        { "download log", [](CosSyncService& s) { await(s.downloadKillerFile()); } },
        { "clear log", [](CosSyncService& s) { await(s.clearKillerFile()); } },
    };
}

PlatformComplianceConfig askingForConsent()
{
    PlatformComplianceConfig compliance;
    compliance.perRecipientConsent = true;
    return compliance;
}

} // namespace

class CosSyncServiceGuardTest : public CosFixture {
protected:
    void SetUp() override
    {
        CosFixture::SetUp();
        // The upload source has to exist, since a missing one is refused with a message of its
        // own.
        file = dir.filePath(QStringLiteral("upload.db"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write("db");
    }

    // Runs every network operation expecting `message`, and no connection at all.
    void expectRefusedBeforeConnecting(CosSyncService& service, const QString& message)
    {
        for (const auto& [name, operation] : networkOperations(file))
            EXPECT_EQ(failureOf([&] { operation(service); }), message) << name;
        // Read once after all seven operations, so a non-zero count shows that something connected
        // but not which operation did.
        EXPECT_EQ(server.connectionCount(), 0);
    }

    QTemporaryDir dir;
    QString file;
};

TEST_F(CosSyncServiceGuardTest, WithoutConsentNothingLeavesAndTheTestSaysWhy)
{
    auto service = makeService(askingForConsent());
    expectRefusedBeforeConnecting(*service, kConsentText);
    // testConnection reports the refusal in its returned pair instead of failing, with a prefix
    // before the same text.
    EXPECT_EQ(
        await(service->testConnection()), std::make_pair(false, QStringLiteral("连接失败：") + kConsentText));
    EXPECT_EQ(server.connectionCount(), 0);

    // The service already exists when consent is stored, and its next call succeeds. Consent must
    // therefore be looked up per call and not remembered from construction.
    await(DataRecipient(DataRecipient::tencentCos).setAllowed(prefs, true));
    EXPECT_TRUE(await(service->testConnection()).first);
}

TEST_F(CosSyncServiceGuardTest, AnEditionWithoutCloudSyncNeverConnects)
{
    PlatformComplianceConfig compliance;
    compliance.cloudSyncAllowed = false;
    auto service = makeService(compliance);
    expectRefusedBeforeConnecting(*service, kConsentText);
    // Only the connection test names the platform as the reason; the operations above answer with
    // the consent text.
    EXPECT_EQ(
        await(service->testConnection()), std::make_pair(false, QStringLiteral("当前平台未启用腾讯云 COS")));
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(CosSyncServiceGuardTest, ConsentIsCheckedBeforeCompleteness)
{
    // An empty secret key makes the configuration incomplete, so the next service has two reasons
    // to refuse and the consent text must win.
    await(secrets->write(SecretStore::cosSecretKey(), QString()));
    auto withoutConsent = makeService(askingForConsent());
    EXPECT_EQ(failureOf([&] { await(withoutConsent->listObjects()); }), kConsentText);

    // With the default compliance settings consent does not stand in the way, and the same empty
    // key now surfaces as an incomplete configuration.
    auto service = makeService();
    expectRefusedBeforeConnecting(
        *service, QStringLiteral("COS 配置不完整，请先在设置里填写 SecretId/SecretKey/Bucket/Region"));
    EXPECT_EQ(await(service->testConnection()),
        std::make_pair(false, QStringLiteral("配置不完整：请填写 SecretId、SecretKey、Bucket、Region")));
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(CosSyncServiceGuardTest, AMalformedBucketOrRegionIsRefusedBeforeConnecting)
{
    struct Case {
        const char* bucket;
        const char* region;
    };
    // The first four cases break only the bucket and the last only the region. Each bad value
    // holds characters with a meaning in a URL: a slash ends the host, an at sign ends the user
    // info, a hash starts a fragment and a colon starts a port.
    const Case cases[] = {
        { "evil.example.com/x-1250000000", "ap-guangzhou" },
        { "user@evil-1250000000", "ap-guangzhou" },
        { "bucket#-1250000000", "ap-guangzhou" },
        { "bucket:8443-1250000000", "ap-guangzhou" },
        { "morrowick-1250000000", "ap-guangzhou.evil.com:443" },
    };
    const QString refusal = QStringLiteral("COS 配置有误：Bucket 或 Region 格式不正确");
    for (const Case& c : cases) {
        // Both values are written in every round, so the valid bucket of the last case replaces
        // the malformed one before it.
        await(prefs->setString(CosConfig::bucketKey(), QString::fromUtf8(c.bucket)));
        await(prefs->setString(CosConfig::regionKey(), QString::fromUtf8(c.region)));
        auto service = makeService();
        expectRefusedBeforeConnecting(*service, refusal);
        EXPECT_EQ(
            await(service->testConnection()), std::make_pair(false, QStringLiteral("连接失败：") + refusal));
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(CosSyncServiceGuardTest, AKeyWithDotSegmentsIsRefusedRatherThanSentToAnotherObject)
{
    auto service = makeService();
    // Covers a parent segment and a current-directory segment inside a path, and a key that is
    // nothing but a dot segment.
    for (const QString& key : { QStringLiteral("morrowick/backups/x/../y.db"),
             QStringLiteral("morrowick/./y.db"), QStringLiteral("..") }) {
        EXPECT_EQ(failureOf([&] { await(service->deleteObject(key)); }),
            QStringLiteral("对象名无效：不能含有 . 或 .. 路径段"))
            << key.toStdString();
        EXPECT_EQ(failureOf([&] { await(service->uploadFile(file, key)); }),
            QStringLiteral("对象名无效：不能含有 . 或 .. 路径段"));
    }
    // Has to be read before the upload below, which is accepted and does connect.
    EXPECT_EQ(server.connectionCount(), 0);
    // Dots inside a name are ordinary characters.
    await(service->uploadFile(file, QStringLiteral("morrowick/..backup.db.")));
    EXPECT_EQ(server.object(QStringLiteral("morrowick/..backup.db.")), "db");
}

TEST_F(CosSyncServiceGuardTest, AMissingFileIsNamedWithoutConnecting)
{
    const QString missing = dir.filePath(QStringLiteral("gone.db"));
    // The file is never created. The message carries its full local path, so the user can tell
    // which upload was meant.
    EXPECT_EQ(failureOf([&] { await(makeService()->uploadFile(missing, CosSyncService::snapshotKey())); }),
        QStringLiteral("待上传文件不存在：") + missing);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(CosSyncServiceGuardTest, AStalledAnswerTimesOutInTheUsersWords)
{
    auto service = makeService();
    service->setResponseTimeout(std::chrono::milliseconds(300));
    // One queued answer serves one request, which is why another stalled answer is queued before
    // the connection test below.
    server.enqueue(LocalCosResponse::stalled());
    const QString message = failureOf([&] { await(service->downloadBytes(CosSyncService::snapshotKey())); });
    EXPECT_EQ(message, QStringLiteral("COS 服务没有及时响应（请求超时），请检查网络后重试"));
    expectNothingSecretIn(message);

    server.enqueue(LocalCosResponse::stalled());
    const auto [ok, text] = await(service->testConnection());
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, QStringLiteral("连接失败：") + message);
}

TEST_F(CosSyncServiceGuardTest, AServerOutsideTheTrustedAuthoritiesIsRefused)
{
    LocalCosServer stranger;
    // An assertion that stops the test, because without a running second server the endpoint set
    // next would lead nowhere.
    ASSERT_TRUE(stranger.start(LocalCosServer::Authority::untrusted));
    await(prefs->setString(CosConfig::endpointKey(), stranger.endpoint()));
    const QString message = failureOf([&] { await(makeService()->listObjects()); });
    EXPECT_EQ(message, QStringLiteral("无法与 COS 建立安全连接（证书校验失败）"));
    expectNothingSecretIn(message);
    // The connection itself is accepted, but the certificate fails during the handshake. No
    // request arrives, so neither the signature nor the object names were sent.
    EXPECT_EQ(stranger.connectionCount(), 1);
    EXPECT_TRUE(stranger.requests().isEmpty());
}

TEST_F(CosSyncServiceGuardTest, ANetworkFailureNamesNeitherAddressNorCredentials)
{
    // Taken while the server still listens, so that the endpoint below names a port where nothing
    // answers any more.
    const quint16 closedPort = server.port();
    server.stopListening();
    await(prefs->setString(CosConfig::endpointKey(), QStringLiteral("https://127.0.0.1:%1").arg(closedPort)));
    const QString message = failureOf([&] { await(makeService()->listObjects()); });
    EXPECT_EQ(message, QStringLiteral("无法连接 COS 服务，请检查网络"));
    expectNothingSecretIn(message);
}

TEST_F(CosSyncServiceGuardTest, RoundsAreCountedOnlyWhenTheyCanTriggerARun)
{
    auto service = makeService();
    auto ticks = [&](int count) {
        std::vector<bool> results;
        // The ticks run one after another, since each result depends on the count the previous one
        // stored.
        for (int i = 0; i < count; ++i)
            results.push_back(await(service->tickRound()));
        return results;
    };
    // Off by default: nothing is counted.
    EXPECT_EQ(ticks(2), std::vector<bool>({ false, false }));
    // The key is not even created while the feature is off.
    EXPECT_FALSE(prefs->containsKey(CosSyncService::roundCounterKey()));

    await((CosAutoSyncConfig { true, 10, true, 5, true }).save(prefs));
    // With the fourth value at 5, the fifth tick reports true and starts the count again, so the
    // sixth leaves it at 1.
    EXPECT_EQ(ticks(6), std::vector<bool>({ false, false, false, false, true, false }));
    EXPECT_EQ(prefs->getInt(CosSyncService::roundCounterKey()), 1);

    await((CosAutoSyncConfig { true, 10, true, 1, true }).save(prefs));
    EXPECT_EQ(ticks(3), std::vector<bool>({ true, true, true }));

    // An incomplete configuration leaves the count alone.
    await(prefs->setInt(CosSyncService::roundCounterKey(), 3));
    // A bucket of one blank counts as missing. The stored 3 is already above the limit of 1, so
    // only the incomplete configuration holds the ticks back.
    await(prefs->setString(CosConfig::bucketKey(), QStringLiteral(" ")));
    EXPECT_EQ(ticks(2), std::vector<bool>({ false, false }));
    EXPECT_EQ(prefs->getInt(CosSyncService::roundCounterKey()), 3);
    // tickRound only reports that a run is due; even the ticks that returned true opened no
    // connection.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(CosSyncServiceProvider, NeedsLoadedPreferencesAndTakesTheSecretStoreOnceItIsThere)
{
    di::ProviderContainer container;
    EXPECT_THROW(container.read(cosSyncServiceProvider), std::runtime_error);

    auto prefs = await(container.readAsync(sharedPrefsProvider));
    await(prefs->setString(SecretStore::cosSecretId(), QStringLiteral("plain-id")));
    // The secret store is not loaded yet, so the id comes from the plain preferences. Holding this
    // pointer keeps the old service alive, so the later comparison cannot be fooled by a reused
    // address.
    const std::shared_ptr<CosSyncService> early = container.read(cosSyncServiceProvider);
    EXPECT_EQ(early->config().secretId, QStringLiteral("plain-id"));

    auto secrets = await(container.readAsync(secretStoreProvider));
    await(secrets->write(SecretStore::cosSecretId(), QStringLiteral("protected-id")));
    // Loading the secret store makes the container build a new service, and the protected id wins
    // over the plain one. Reading again without a change returns the same instance.
    const std::shared_ptr<CosSyncService> later = container.read(cosSyncServiceProvider);
    EXPECT_NE(later, early);
    EXPECT_EQ(later->config().secretId, QStringLiteral("protected-id"));
    EXPECT_EQ(container.read(cosSyncServiceProvider), later);

    // The service depends on the compliance settings too, so invalidating them must also replace
    // it.
    container.invalidate(platformComplianceProvider);
    EXPECT_NE(container.read(cosSyncServiceProvider), later);
}
