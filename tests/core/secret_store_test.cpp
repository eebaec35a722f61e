/*
 * Tests two ways of keeping secrets behind one interface: PrefsSecretStore encrypts values through
 * a SecretProtector and leaves them in the preferences file, while KeychainSecretStore hands them
 * to a KeychainChannel and answers reads from a cache. In both, preload() takes over values found
 * in clear, encrypting them in place or moving them to the keychain. The tests compare what the
 * store returns with what the preferences object, the raw file bytes or a fake channel hold, since
 * a secret that reads back correctly may still lie in clear on disk. Paths come from AppPaths, so
 * helpers called twice in a test reach the same files.
 */
#include "ai/ai_service_config.h"
#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/keychain_channel.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace secret_store_test {

namespace {

// Plain ASCII, so a file that held it in clear would contain exactly these bytes; the searches of
// the raw file rely on that.
const QString kSecret = QStringLiteral("sk-test-0123456789abcdef");

// The path is the same on every call, so a second call within a test sees what an earlier one
// saved. That is how the tests stand in for a restart.
std::shared_ptr<SharedPreferences> openPrefs()
{
    return SharedPreferences::open(AppPaths::preferencesFile());
}

// The key file lives under the data root, so two protectors made in one test share a key and the
// second can decrypt what the first encrypted.
std::shared_ptr<SecretProtector> fileProtector()
{
    return AesGcmSecretProtector::withKeyFile(AppPaths::dataRoot());
}

// Reads the raw bytes past SharedPreferences, to see what really reached the disk. A file that
// cannot be opened gives an empty array, in which no secret is ever found.
QByteArray preferencesOnDisk()
{
    QFile file(AppPaths::preferencesFile());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The keychain's native side as a map; it can be told to be missing or to fail.
class FakeKeychainChannel : public KeychainChannel {
public:
    QMap<QString, QString> entries;
    QStringList calls;
    // While set, every read and write throws, whatever the key.
    bool unavailable = false;
    // Keys listed here fail one by one, while the others go on working.
    QSet<QString> platformErrors;
    // Starts out null, which Qt compares equal to an empty string, so by default no non-empty key
    // matches it.
    QString brokenKey;

    // A missing entry comes back as nullopt, not as an empty string. A throw from check() happens
    // inside the coroutine, so the task carries it and the caller meets it on awaiting.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        calls << QStringLiteral("read ") + key;
        check(key);
        if (!entries.contains(key))
            co_return std::nullopt;
        co_return entries.value(key);
    }
    // An empty value removes the entry instead of storing it. check() runs before the map is
    // touched, so a failed write leaves the old entry in place.
    QCoro::Task<void> write(QString key, QString value) override
    {
        calls << QStringLiteral("write ") + key;
        check(key);
        if (value.isEmpty())
            entries.remove(key);
        else
            entries.insert(key, value);
        // Nothing is awaited in this body, so this statement is what makes it a coroutine at all.
        co_return;
    }

private:
    // Raises three kinds of failure that the store has to tell apart: no keychain, which preload()
    // ends on quietly; one bad entry, which it skips; and an unexpected error, which it lets
    // through. A missing keychain takes precedence over the per-key settings.
    void check(const QString& key) const
    {
        if (unavailable)
            throw KeychainUnavailableError("no keychain");
        if (platformErrors.contains(key))
            throw KeychainPlatformError("entry failed");
        if (key == brokenKey)
            throw std::runtime_error("channel broken");
    }
};

} // namespace

// Fixed names must match whole and in the same case. Endpoint keys match by a prefix that includes
// the final dot, so "morrowick.endpoint_key." counts even with no name after it, and the same text
// without the dot does not.
TEST(SecretStoreKeys, RecognisesSecretKeys)
{
    struct Case {
        const char* key;
        bool secret;
    };
    const Case cases[] = {
        { "morrowick.deepseek_api_key", true },
        { "morrowick.cos.secret_id", true },
        { "morrowick.cos.secret_key", true },
        { "morrowick.endpoint_key.", true },
        { "morrowick.endpoint_key.My Service", true },
        { "morrowick.cos.bucket", false },
        { "morrowick.api_base_url", false },
        { "Morrowick.deepseek_api_key", false },
        { "morrowick.endpoint_key", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SecretStore::isSecretKey(QString::fromUtf8(c.key)), c.secret) << c.key;
    // The service name is appended as it stands: the double space survives, with no trimming or
    // folding.
    EXPECT_EQ(SecretStore::endpointKeyFor("My Service  x"), "morrowick.endpoint_key.My Service  x");
    EXPECT_EQ(SecretStore::fixedKeys(),
        (QStringList {
            "morrowick.deepseek_api_key", "morrowick.cos.secret_id", "morrowick.cos.secret_key" }));
}

TEST(PrefsSecretStore, KeepsSecretsProtectedInThePreferencesFile)
{
    auto prefs = openPrefs();
    PrefsSecretStore store(prefs, fileProtector());
    await(store.preload());
    await(store.write(SecretStore::deepSeekApiKey(), kSecret));
    await(store.write(SecretStore::endpointKeyFor("中转"), QStringLiteral("端点密钥-42")));
    EXPECT_EQ(store.read(SecretStore::deepSeekApiKey()), kSecret);

    // The preferences object holds the protected form even though the store has just returned the
    // clear one.
    const QString stored = *prefs->getString(SecretStore::deepSeekApiKey());
    EXPECT_TRUE(SecretProtector::isProtected(stored));
    EXPECT_FALSE(stored.contains(kSecret));

    const QByteArray disk = preferencesOnDisk();
    // An empty array would pass the two searches below without proving anything.
    ASSERT_FALSE(disk.isEmpty());
    EXPECT_FALSE(disk.contains(kSecret.toUtf8()));
    EXPECT_FALSE(disk.contains(QStringLiteral("端点密钥-42").toUtf8()));

    // A new process with the same key file reads them back.
    PrefsSecretStore reopened(openPrefs(), fileProtector());
    EXPECT_EQ(reopened.read(SecretStore::deepSeekApiKey()), kSecret);
    EXPECT_EQ(reopened.read(SecretStore::endpointKeyFor("中转")), QStringLiteral("端点密钥-42"));

    // Only the read and write bits of group and others are masked in, so the owner's own
    // permissions do not matter here.
    const QFileInfo keyFile(QDir(AppPaths::dataRoot()).filePath(AesGcmSecretProtector::keyFileName()));
    ASSERT_TRUE(keyFile.exists());
    EXPECT_EQ(keyFile.permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                | QFileDevice::WriteOther),
        QFileDevice::Permissions());
}

// Covers both ways to reach an empty value: clearing a key that was never set, which must not
// create an entry, and clearing one that holds a value.
TEST(PrefsSecretStore, EmptyValueRemovesAndLeavesNothingBehind)
{
    auto prefs = openPrefs();
    PrefsSecretStore store(prefs, fileProtector());
    await(store.write(SecretStore::cosSecretId(), QString()));
    EXPECT_FALSE(prefs->containsKey(SecretStore::cosSecretId()));
    EXPECT_EQ(store.read(SecretStore::cosSecretId()), QString());

    await(store.write(SecretStore::cosSecretId(), "AKID"));
    await(store.write(SecretStore::cosSecretId(), QString()));
    EXPECT_FALSE(prefs->containsKey(SecretStore::cosSecretId()));
    EXPECT_EQ(store.read(SecretStore::cosSecretId()), QString());
}

TEST(PrefsSecretStore, PreloadProtectsPlainValuesFromAnEarlierVersion)
{
    auto prefs = openPrefs();
    // Goes through the preferences directly, since the store's own write would have encrypted the
    // value.
    ASSERT_TRUE(await(prefs->setString(SecretStore::deepSeekApiKey(), kSecret)));
    ASSERT_TRUE(await(prefs->setString(SecretStore::endpointKeyFor("old"), "plain-endpoint-key")));
    ASSERT_TRUE(await(prefs->setString("morrowick.cos.bucket", "bucket-1250000000")));
    // Shows that the search does find the secret while it is in clear, which gives the opposite
    // check after preload its meaning.
    ASSERT_TRUE(preferencesOnDisk().contains(kSecret.toUtf8()));

    PrefsSecretStore store(prefs, fileProtector());
    // A clear value is already readable before preload(), so callers get the same answer on either
    // side of the change.
    EXPECT_EQ(store.read(SecretStore::deepSeekApiKey()), kSecret);
    await(store.preload());
    EXPECT_EQ(store.read(SecretStore::deepSeekApiKey()), kSecret);
    EXPECT_EQ(store.read(SecretStore::endpointKeyFor("old")), "plain-endpoint-key");
    EXPECT_TRUE(SecretProtector::isProtected(*prefs->getString(SecretStore::deepSeekApiKey())));
    // Not a secret: untouched.
    EXPECT_EQ(prefs->getString("morrowick.cos.bucket"), "bucket-1250000000");

    const QByteArray disk = preferencesOnDisk();
    EXPECT_FALSE(disk.contains(kSecret.toUtf8()));
    EXPECT_FALSE(disk.contains("plain-endpoint-key"));
    // Keys keep their places.
    EXPECT_EQ(prefs->getKeys().first(), SecretStore::deepSeekApiKey());
}

TEST(PrefsSecretStore, AValueThatCannotBeUnprotectedReadsAsEmptyAndIsKept)
{
    auto prefs = openPrefs();
    // Protected under another user's key.
    QTemporaryDir otherHome;
    // Protected for the same key name, so the only thing wrong with this value is the encryption
    // key.
    const QString foreign = *AesGcmSecretProtector::withKeyFile(otherHome.path())
                                 ->protect(kSecret, SecretStore::deepSeekApiKey());
    // Has the prefix of a protected value but a body that is not base64, so it fails as malformed
    // data and not because of a wrong key.
    const QString damaged = SecretProtector::marker() + QStringLiteral("aesgcm-file:not base64!");
    ASSERT_TRUE(await(prefs->setString(SecretStore::deepSeekApiKey(), foreign)));
    ASSERT_TRUE(await(prefs->setString(SecretStore::cosSecretKey(), damaged)));

    PrefsSecretStore store(prefs, fileProtector());
    await(store.preload());
    EXPECT_EQ(store.read(SecretStore::deepSeekApiKey()), QString());
    EXPECT_EQ(store.read(SecretStore::cosSecretKey()), QString());
    // Unreadable secrets are left out of the export; they are not listed with an empty value.
    EXPECT_TRUE(store.exportSecrets().empty());
    // Preload leaves them as they were: they may be readable again under the right account.
    EXPECT_EQ(prefs->getString(SecretStore::deepSeekApiKey()), foreign);
    EXPECT_EQ(prefs->getString(SecretStore::cosSecretKey()), damaged);
}

TEST(PrefsSecretStore, ExportListsEachSecretOnceInOrder)
{
    auto prefs = openPrefs();
    PrefsSecretStore store(prefs, fileProtector());
    // Written out of order on purpose: endpoint b before a, and the fixed keys between and after
    // them.
    await(store.write(SecretStore::endpointKeyFor("b"), "key-b"));
    await(store.write(SecretStore::cosSecretKey(), "cos-key"));
    await(store.write(SecretStore::endpointKeyFor("a"), "key-a"));
    await(store.write(SecretStore::deepSeekApiKey(), kSecret));
    // Set through the preferences because the store would remove the key on an empty value. Such
    // an entry must not show up in the export.
    ASSERT_TRUE(await(prefs->setString(SecretStore::endpointKeyFor("empty"), QString())));

    // Two of the keys passed in are also stored, so each could turn up twice; the third has no
    // value and must stay out.
    const Json exported = store.exportSecrets(
        { SecretStore::endpointKeyFor("a"), SecretStore::cosSecretKey(), "morrowick.endpoint_key.none" });
    QStringList keys;
    for (auto it = exported.begin(); it != exported.end(); ++it)
        keys << QString::fromStdString(it.key());
    // Fixed keys lead in the order of fixedKeys(), then the endpoint keys. As deepseek stands
    // before cos, the order is not alphabetical, so the Json type has to keep the order of
    // insertion.
    EXPECT_EQ(keys,
        (QStringList { "morrowick.deepseek_api_key", "morrowick.cos.secret_key", "morrowick.endpoint_key.a",
            "morrowick.endpoint_key.b" }));
    EXPECT_EQ(exported["morrowick.deepseek_api_key"], kSecret.toStdString());
    EXPECT_EQ(exported["morrowick.endpoint_key.b"], "key-b");
}

TEST(PrefsSecretStore, AFailedWriteNamesNoSecret)
{
    auto prefs = openPrefs();
    PrefsSecretStore store(prefs, fileProtector());
    // A directory now occupies the path of the preferences file before anything was saved there,
    // so the save inside write() cannot succeed.
    ASSERT_TRUE(QDir().mkpath(AppPaths::preferencesFile()));
    // Caught by hand because the message itself is checked. Any other exception type leaves the
    // test body and fails the test.
    try {
        await(store.write(SecretStore::deepSeekApiKey(), kSecret));
        FAIL() << "a refused write was reported as success";
    } catch (const SecretStoreError& e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(kSecret));
    }
}

TEST(PrefsSecretStore, WithoutAProtectorNothingIsStoredInClear)
{
    auto prefs = openPrefs();
    // With both keys empty the protector has nothing to encrypt with, so write() must throw
    // instead of falling back to clear text.
    PrefsSecretStore store(prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(), QByteArray()));
    EXPECT_THROW(await(store.write(SecretStore::deepSeekApiKey(), kSecret)), SecretStoreError);
    EXPECT_FALSE(prefs->containsKey(SecretStore::deepSeekApiKey()));
}

TEST(PrefsSecretStore, ASecretWhoseKeychainDidNotAnswerIsReportedAndNeverOverwritten)
{
    auto prefs = openPrefs();
    // The first constructor argument is the file key, the second the keychain key. With both at
    // hand the value below is protected so that the file key alone cannot open it.
    const QByteArray fileKey(32, 'f');
    const QByteArray chainKey(32, 'k');
    // An earlier start: the Secret Service answered and holds the key.
    auto earlier = std::make_shared<PrefsSecretStore>(
        prefs, std::make_shared<AesGcmSecretProtector>(fileKey, chainKey));
    await(earlier->write(SecretStore::deepSeekApiKey(), kSecret));
    const auto stored = prefs->getString(SecretStore::deepSeekApiKey());

    // This start: the keychain is locked or slow, so only the file key is at hand.
    auto now = std::make_shared<PrefsSecretStore>(
        prefs, std::make_shared<AesGcmSecretProtector>(fileKey, QByteArray()));
    // Must neither throw nor rewrite the value it cannot read.
    await(now->preload());
    EXPECT_EQ(now->read(SecretStore::deepSeekApiKey()), QString());
    // read() gives an empty string both for a secret that is absent and for one that is locked
    // away; isUnavailable() is what tells the two apart.
    EXPECT_TRUE(now->isUnavailable(SecretStore::deepSeekApiKey()));
    EXPECT_EQ(now->unavailableKeys(), QStringList { SecretStore::deepSeekApiKey() });

    // Saving the AI settings as the screen shows them (an empty key) is refused, and so is a
    // new key: the stored one was never seen.
    AiServiceConfig config = AiServiceConfig::load(*prefs, *now);
    config.baseUrl = QStringLiteral("https://api.example.com");
    EXPECT_THROW(await(config.save(prefs, now)), SecretStoreError);
    EXPECT_THROW(await(now->write(SecretStore::deepSeekApiKey(), "sk-other")), SecretStoreError);
    // Compares the encrypted text itself, so even encrypting the same secret afresh would be
    // noticed.
    EXPECT_EQ(prefs->getString(SecretStore::deepSeekApiKey()), stored);
    // Secrets that are not stored can still be written.
    await(now->write(SecretStore::cosSecretId(), "cos-id"));
    EXPECT_EQ(now->read(SecretStore::cosSecretId()), "cos-id");
    EXPECT_FALSE(now->isUnavailable(SecretStore::cosSecretId()));

    // Once the keychain answers again, the secret is there.
    PrefsSecretStore later(prefs, std::make_shared<AesGcmSecretProtector>(fileKey, chainKey));
    EXPECT_EQ(later.read(SecretStore::deepSeekApiKey()), kSecret);
    // This one was protected while only the file key was present; having the keychain key as well
    // must not make it unreadable.
    EXPECT_EQ(later.read(SecretStore::cosSecretId()), "cos-id");
    EXPECT_TRUE(later.unavailableKeys().isEmpty());
}

TEST(PrefsSecretStore, PreloadBindsOlderProtectedValuesToTheirKey)
{
    auto prefs = openPrefs();
    QByteArray key;
    // Gives the bytes 0 to 31. The fixed value below opens only under this key, so the two must
    // change together.
    for (int i = 0; i < 32; ++i)
        key.append(char(i));
    // Written before values were bound to their name (no associated data).
    const QString legacy = SecretProtector::marker()
        + "aesgcm-file:ZGVmZ2hpamtsbW5vrox5geNtszG4i81N+hYB0C6nYWvoFfOTFkqgUqboRUR0QKOLL1M=";
    ASSERT_TRUE(await(prefs->setString(SecretStore::deepSeekApiKey(), legacy)));
    auto protector = std::make_shared<AesGcmSecretProtector>(key, QByteArray());
    PrefsSecretStore store(prefs, protector);
    // The older form can be read before preload() has rewritten it.
    EXPECT_EQ(store.read(SecretStore::deepSeekApiKey()), QString::fromUtf8("旧的密钥 sk-legacy"));
    await(store.preload());
    const QString rewritten = *prefs->getString(SecretStore::deepSeekApiKey());
    EXPECT_NE(rewritten, legacy);
    EXPECT_FALSE(protector->isUnbound(rewritten));
    EXPECT_EQ(store.read(SecretStore::deepSeekApiKey()), QString::fromUtf8("旧的密钥 sk-legacy"));
    // Bound now: moved under another secret key it reads as nothing.
    ASSERT_TRUE(await(prefs->setString(SecretStore::cosSecretKey(), rewritten)));
    // The key name is now part of what decryption authenticates, so the same text stored under
    // another name fails and reads as empty.
    EXPECT_EQ(store.read(SecretStore::cosSecretKey()), QString());
}

TEST(KeychainSecretStore, PreloadMovesPlainValuesIntoTheKeychain)
{
    auto prefs = openPrefs();
    auto channel = std::make_shared<FakeKeychainChannel>();
    // Three starting points: a value only in the preferences, one in both places, and one only in
    // the keychain.
    ASSERT_TRUE(await(prefs->setString(SecretStore::deepSeekApiKey(), "plain-only")));
    ASSERT_TRUE(await(prefs->setString(SecretStore::cosSecretId(), "plain-loses")));
    ASSERT_TRUE(await(prefs->setString(SecretStore::endpointKeyFor("x"), QString())));
    channel->entries.insert(SecretStore::cosSecretId(), "keychain-wins");
    channel->entries.insert(SecretStore::cosSecretKey(), "only-in-keychain");

    KeychainSecretStore store(prefs, channel);
    EXPECT_EQ(store.read(SecretStore::cosSecretKey()), QString()); // not preloaded yet
    await(store.preload());

    EXPECT_EQ(store.read(SecretStore::deepSeekApiKey()), "plain-only");
    EXPECT_EQ(channel->entries.value(SecretStore::deepSeekApiKey()), "plain-only");
    EXPECT_EQ(store.read(SecretStore::cosSecretId()), "keychain-wins");
    EXPECT_EQ(store.read(SecretStore::cosSecretKey()), "only-in-keychain");
    // This includes the clear value that lost to the keychain's: once the keychain has an entry,
    // the copy in the preferences is dropped unused.
    for (const QString& key : SecretStore::fixedKeys())
        EXPECT_FALSE(prefs->containsKey(key)) << key.toStdString();
    // An empty plain value moves nothing.
    EXPECT_TRUE(prefs->containsKey(SecretStore::endpointKeyFor("x")));
    EXPECT_FALSE(preferencesOnDisk().contains("plain-only"));

    const Json exported = store.exportSecrets();
    QStringList keys;
    for (auto it = exported.begin(); it != exported.end(); ++it)
        keys << QString::fromStdString(it.key());
    // The endpoint key x is missing here because its value is empty.
    EXPECT_EQ(keys, SecretStore::fixedKeys());
}

TEST(KeychainSecretStore, WritesGoThroughTheChannelAndTheCache)
{
    auto prefs = openPrefs();
    auto channel = std::make_shared<FakeKeychainChannel>();
    KeychainSecretStore store(prefs, channel);
    await(store.preload());
    await(store.write(SecretStore::endpointKeyFor("e"), "endpoint"));
    EXPECT_EQ(store.read(SecretStore::endpointKeyFor("e")), "endpoint");
    EXPECT_EQ(channel->entries.value(SecretStore::endpointKeyFor("e")), "endpoint");
    EXPECT_EQ(store.exportSecrets().size(), 1u);

    // Clearing has to reach both the cache and the channel; a value left in the channel would come
    // back with the next preload().
    await(store.write(SecretStore::endpointKeyFor("e"), QString()));
    EXPECT_EQ(store.read(SecretStore::endpointKeyFor("e")), QString());
    EXPECT_FALSE(channel->entries.contains(SecretStore::endpointKeyFor("e")));

    // A channel failure leaves the cache as it was.
    await(store.write(SecretStore::cosSecretId(), "before"));
    // Set only after the first write went through, so there is an old value to keep.
    channel->platformErrors.insert(SecretStore::cosSecretId());
    EXPECT_THROW(await(store.write(SecretStore::cosSecretId(), "after")), KeychainPlatformError);
    EXPECT_EQ(store.read(SecretStore::cosSecretId()), "before");
}

// Each block has its own channel, but all three open the same preferences path.
TEST(KeychainSecretStore, PreloadSkipsFailingKeysAndStopsQuietlyWithoutAKeychain)
{
    {
        auto prefs = openPrefs();
        auto channel = std::make_shared<FakeKeychainChannel>();
        // The failing key stands first in fixedKeys(), ahead of the one that is expected to load.
        channel->platformErrors.insert(SecretStore::deepSeekApiKey());
        channel->entries.insert(SecretStore::cosSecretId(), "id");
        KeychainSecretStore store(prefs, channel);
        await(store.preload());
        EXPECT_EQ(store.read(SecretStore::cosSecretId()), "id");
    }
    {
        auto prefs = openPrefs();
        ASSERT_TRUE(await(prefs->setString(SecretStore::deepSeekApiKey(), "kept-plain")));
        auto channel = std::make_shared<FakeKeychainChannel>();
        channel->unavailable = true;
        KeychainSecretStore store(prefs, channel);
        await(store.preload());
        // The clear value is not offered as a substitute for the keychain's, yet it stays in the
        // preferences, so a later start can still move it.
        EXPECT_EQ(store.read(SecretStore::deepSeekApiKey()), QString());
        EXPECT_THROW(await(store.write(SecretStore::deepSeekApiKey(), "new")), KeychainUnavailableError);
        EXPECT_EQ(prefs->getString(SecretStore::deepSeekApiKey()), "kept-plain");
    }
    {
        auto prefs = openPrefs();
        auto channel = std::make_shared<FakeKeychainChannel>();
        // This error is neither of the two keychain types, so preload() must pass it on and not
        // swallow it.
        channel->brokenKey = SecretStore::cosSecretKey();
        KeychainSecretStore store(prefs, channel);
        EXPECT_THROW(await(store.preload()), std::runtime_error);
    }
}

TEST(SecretStoreProvider, ChoosesTheVariantByTheEditionAndPreloads)
{
    {
        auto prefs = openPrefs();
        ASSERT_TRUE(await(prefs->setString(SecretStore::deepSeekApiKey(), kSecret)));
        di::ProviderContainer container;
        // Pins the protector to the key file, so the result does not depend on what the provider
        // would choose on the machine running the test.
        container.overrideProvider(secretProtectorProvider,
            [](di::Ref) -> QCoro::Task<std::shared_ptr<SecretProtector>> { co_return fileProtector(); });
        auto store = await(container.readAsync(secretStoreProvider));
        ASSERT_TRUE(dynamic_cast<PrefsSecretStore*>(store.get()));
        EXPECT_EQ(store->read(SecretStore::deepSeekApiKey()), kSecret);
        // Nobody called preload() here, so the clear value can only have gone because the provider
        // did it before handing out the store.
        EXPECT_FALSE(preferencesOnDisk().contains(kSecret.toUtf8()));
    }
    {
        auto channel = std::make_shared<FakeKeychainChannel>();
        channel->entries.insert(SecretStore::cosSecretId(), "from-keychain");
        di::ProviderContainer container;
        container.overrideProvider(platformComplianceProvider, [](di::Ref) {
            PlatformComplianceConfig config;
            config.useKeychain = true;
            return config;
        });
        // The return type is spelled out because the lambda would otherwise yield a pointer to the
        // fake, not to the base class.
        container.overrideProvider(keychainChannelProvider,
            [channel](di::Ref) -> std::shared_ptr<KeychainChannel> { return channel; });
        auto store = await(container.readAsync(secretStoreProvider));
        ASSERT_TRUE(dynamic_cast<KeychainSecretStore*>(store.get()));
        // A store that was not preloaded would read as empty here, as its cache would hold
        // nothing.
        EXPECT_EQ(store->read(SecretStore::cosSecretId()), "from-keychain");
    }
}

} // namespace secret_store_test
