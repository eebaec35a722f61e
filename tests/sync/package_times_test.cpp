#include "backup_fixture.h"

#include "ai/memory_batch_extractor.h"
#include "base/clock.h"
#include "base/json.h"
#include "core/secret_store.h"
#include "data/deletion_log/killer_file.h"
#include "data/models/compaction_view.h"
#include "data/store/sqlite_message_store.h"
#include "features/conversation_settings/ui/view_conflict_banner.h"
#include "platform/aes_gcm_secret_protector.h"
#include "settings/settings_repository.h"
#include "support/zip_builder.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/full_data_transfer_service.h"

#include <functional>

// Every preference a package carries that holds a time, as this device reads it after the
// import. A time past now plus the allowed skew (the device that made the package runs ahead) is
// no time this device kept: the memory catch-up's cursor and the last curation mark nothing, so
// that neither passes by what is written here until the clock reaches them; a compaction view left
// to settle is a row from elsewhere, its times held as such a row's are (its edit stamp is a
// version, held alike everywhere, as written). The bucket's stamp of the
// snapshot merged last is the bucket's own time, compared with the bucket's alone, and arrives as
// it is. A time within the bound is kept as it is.
namespace package_times_test {

namespace {

constexpr qint64 kNow = 1'800'000'000'000;
constexpr qint64 kHour = 3'600'000;
constexpr qint64 kAhead = kNow + 8 * kHour;
constexpr qint64 kBound = kNow + KillerFile::kClockSkewMs;
constexpr qint64 kYear9999 = 253402300799999;
const QString kConv = QStringLiteral("conv-far");

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

class PackageTimesTest : public BackupFixture {
protected:
    void SetUp() override
    {
        Clock::setInstance(std::make_shared<ManualClock>(kNow));
        BackupFixture::SetUp();
        secrets = std::make_shared<PrefsSecretStore>(
            prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));
        repository = std::make_shared<SettingsRepository>(prefs, secrets);
        messages = await(SqliteMessageStore::open(db, &deletionLog, QStringLiteral("dev-here")));
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    // A package of a device whose clock runs eight hours ahead: a message from two hours ago, and
    // two it wrote by its clock; `settings` among its preferences.
    QByteArray package(const Json& settings)
    {
        const QString path = home.filePath(QStringLiteral("ahead-%1.db").arg(++made));
        {
            auto made = await(Database::open(path));
            await(made->transaction([](SqlExecutor& sql) {
                StoreSchema::ensureAll(sql);
                sql.insert(QStringLiteral("conversations"),
                    Conversation::create(kConv, QStringLiteral("远")).toRow());
                const std::pair<const char*, qint64> rows[]
                    = { { "旧", kNow - 2 * kHour }, { "远一", kAhead }, { "远二", kAhead + 1000 } };
                for (const auto& [content, ms] : rows)
                    sql.insert(QStringLiteral("chat_messages"),
                        ChatMessage(ChatMessage::Fields { .id = QString::fromUtf8(content),
                                        .conversationId = kConv,
                                        .role = MessageRole::user,
                                        .content = QString::fromUtf8(content),
                                        .createdAt = at(ms),
                                        .updatedAt = at(ms),
                                        .deviceId = QStringLiteral("dev-ahead"),
                                        .versionVector = VectorClock().tick(QStringLiteral("dev-ahead")) })
                            .toRow());
            }));
        }
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return buildZip({ { QStringLiteral("database.db"), file.readAll() },
            { QStringLiteral("prefs.json"), jsonDump(settings) } });
    }

    // What the memory catch-up offers after a question is asked here.
    QStringList catchUp()
    {
        await(messages->insertOrMerge(ChatMessage::create(
            QStringLiteral("这里的问题"), kConv, QStringLiteral("dev-here"), MessageRole::user)));
        MemoryBatchExtractor extractor(nullptr, messages, nullptr);
        QStringList offered;
        for (const ChatMessage& m : await(extractor.pendingMessages(kConv, repository->memoryCursor(kConv))))
            offered << m.content();
        return offered;
    }

    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<SettingsRepository> repository;
    std::shared_ptr<SqliteMessageStore> messages;
    int made = 0;
};

Json entry(const char* type, Json value)
{
    return Json { { "type", type }, { "value", std::move(value) } };
}

CompactionView viewDated(qint64 ms)
{
    return CompactionView(CompactionView::Fields { .viewId = QStringLiteral("view-ahead"),
        .conversationId = kConv,
        .summary = QStringLiteral("对端的"),
        .createdAt = at(ms),
        .updatedAt = at(ms),
        .deviceId = QStringLiteral("dev-ahead") });
}

} // namespace

TEST_F(PackageTimesTest, EveryTimeAPackageCarriesInItsSettingsIsHeld)
{
    const QString cursorKey = SettingsRepository::memoryCursorKey(kConv);
    const QString curatedKey = QStringLiteral("morrowick.memory.auto_curate_last.") + kConv;
    const QString viewKey = ViewConflictBanner::preferenceKey(kConv);
    const QString stampKey = CosSyncCoordinator::mergedStampKey();
    const auto viewTimes = [this] {
        const std::optional<CompactionView> view = ViewConflictBanner::storedView(*prefs, kConv);
        return view ? QStringList { QString::number(view->createdAt().toMSecsSinceEpoch()),
            QString::number(view->updatedAt().toMSecsSinceEpoch()) }
                    : QStringList {};
    };
    const QStringList whole { "旧", "远一", "远二", "这里的问题" };
    struct Case {
        const char* name;
        QString key;
        Json carried;
        std::function<QStringList()> read;
        QStringList expected;
    };
    const QList<Case> cases {
        { "catch-up cursor from the clock ahead: marks nothing", cursorKey, entry("int", kAhead + 1000),
            [&] { return catchUp(); }, whole },
        { "catch-up cursor in the year 9999: marks nothing", cursorKey, entry("int", kYear9999),
            [&] { return catchUp(); }, whole },
        { "catch-up cursor within the bound: kept", cursorKey, entry("int", kNow - kHour),
            [&] { return catchUp(); }, { "远一", "远二", "这里的问题" } },
        { "last curation from the clock ahead: none", curatedKey, entry("int", kAhead),
            [&] { return QStringList { QString::number(repository->lastAutoCurateMs(kConv)) }; }, { "0" } },
        { "last curation within the bound: kept", curatedKey, entry("int", kNow - kHour),
            [&] { return QStringList { QString::number(repository->lastAutoCurateMs(kConv)) }; },
            { QString::number(kNow - kHour) } },
        { "view left to settle, dated by the clock ahead: its time held, its edit stamp as written", viewKey,
            entry("string", toStd(jsonDumpString(viewDated(kAhead).toJson()))), viewTimes,
            { QString::number(kBound), QString::number(kAhead) } },
        { "view left to settle, dated within the bound: kept", viewKey,
            entry("string", toStd(jsonDumpString(viewDated(kNow - kHour).toJson()))), viewTimes,
            { QString::number(kNow - kHour), QString::number(kNow - kHour) } },
        { "the bucket's stamp of the snapshot merged last: the bucket's own", stampKey,
            entry("string", toStd(QStringLiteral("4096|%1").arg(kAhead))),
            [&] { return QStringList { prefs->getString(stampKey).value_or(QString()) }; },
            { QStringLiteral("4096|%1").arg(kAhead) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& key : { cursorKey, curatedKey, viewKey, stampKey })
            await(prefs->remove(key));
        Json settings = Json::object();
        settings[toStd(c.key)] = c.carried;
        await(FullDataTransferService::importAll(service, package(settings), prefs, secrets));
        ASSERT_TRUE(prefs->containsKey(c.key)) << "the package carries it";
        EXPECT_EQ(c.read(), c.expected);
    }
}

} // namespace package_times_test
