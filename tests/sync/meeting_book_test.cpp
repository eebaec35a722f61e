#include "core/secret_store.h"
#include "platform/aes_gcm_secret_protector.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/slow_secret_store.h"
#include "sync/meeting_book.h"
#include "sync/meeting_writes.h"
#include "sync/paired_device_store.h"
#include "sync/transport/meeting_note.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

// Keeps `record` as it is, whatever was stored: a writer whose record owes nothing to the stored
// one (the pairing's first record).
QCoro::Task<void> keepRecord(MeetingBook& book, QString deviceId, MeetingRecord record)
{
    auto updating
        = book.update(std::move(deviceId), [record](const MeetingRecord&, const QString&) { return record; });
    co_await std::move(updating);
}

// Only what "MW-MEET-" and 32 lower-case hexadecimal digits spell is a meeting peer id; a
// device id, a pairing id or anything near them is not.
TEST(MeetingBook, OnlyItsOwnFormIsAMeetingPeerId)
{
    const struct {
        QString peerId;
        bool meeting;
    } cases[] = {
        { QStringLiteral("MW-MEET-") + kId, true },
        { QStringLiteral("MW-MEET-") + kId.toUpper(), false },
        { QStringLiteral("MW-MEET-") + kId.left(31), false },
        { QStringLiteral("MW-MEET-") + kId + QStringLiteral("0"), false },
        { QStringLiteral("MW-MEET-") + QString(32, QLatin1Char('g')), false },
        { QStringLiteral("MW-") + kId, false },
        { QStringLiteral("MW-dev-lq3x0k2f9a"), false },
        { QStringLiteral("MW-PAIR-123456"), false },
        { QStringLiteral("MW-MEET-"), false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeetingBook::meetingIdFromPeer(c.peerId).has_value(), c.meeting) << c.peerId.toStdString();
        if (c.meeting)
            EXPECT_EQ(MeetingBook::peerIdFor(*MeetingBook::meetingIdFromPeer(c.peerId)), c.peerId);
    }
    const QString drawn = MeetingBook::draw();
    EXPECT_TRUE(MeetingBook::isMeetingId(drawn));
    EXPECT_NE(drawn, MeetingBook::draw());
}

class SecretMeetingBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefs = SharedPreferences::open(AppPaths::preferencesFile());
        secrets = std::make_shared<PrefsSecretStore>(
            prefs, std::make_shared<AesGcmSecretProtector>(QByteArray(32, 'k'), QByteArray()));
        paired = std::make_shared<SharedPrefsPairedDeviceStore>(prefs);
    }

    void pair(const char* id)
    {
        await(paired->upsert(
            { QString::fromUtf8(id), QStringLiteral("设备"), QDateTime::currentDateTimeUtc() }));
    }

    std::shared_ptr<SharedPreferences> prefs;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<PairedDeviceStore> paired;
};

// Kept as secrets, read back by device and by meeting id, and forgotten with the pairing; the
// old form stays open while any paired device has not moved.
TEST_F(SecretMeetingBookTest, KeepsWhatItLearnsAsSecrets)
{
    SecretMeetingBook book(secrets, paired);
    const QString own = await(book.ownMeetingId());
    EXPECT_TRUE(MeetingBook::isMeetingId(own));
    EXPECT_EQ(await(SecretMeetingBook(secrets, paired).ownMeetingId()), own);
    EXPECT_TRUE(SecretStore::isSecretKey(SecretStore::meetingIdKey()));
    EXPECT_TRUE(SecretStore::isSecretKey(SecretStore::pairMeetingsKey()));
    // Stored protected: the preferences file never holds the id in clear.
    EXPECT_NE(prefs->getString(SecretStore::meetingIdKey()), own);

    pair("dev-a");
    pair("dev-b");
    EXPECT_TRUE(await(book.anyOnOldForm()));
    await(keepRecord(book, QStringLiteral("dev-a"), { kId, true, true }));
    EXPECT_TRUE(await(book.anyOnOldForm()));
    await(keepRecord(book, QStringLiteral("dev-b"), { MeetingBook::draw(), true, false }));
    EXPECT_TRUE(await(book.anyOnOldForm()));
    const MeetingRecord b = book.recordOf(QStringLiteral("dev-b"));
    await(keepRecord(book, QStringLiteral("dev-b"), { b.meetingId, true, true }));
    EXPECT_FALSE(await(book.anyOnOldForm()));

    EXPECT_EQ(book.recordOf(QStringLiteral("dev-a")), (MeetingRecord { kId, true, true }));
    EXPECT_EQ(book.deviceWithMeetingId(kId), QStringLiteral("dev-a"));
    EXPECT_EQ(book.deviceWithMeetingId(own), std::nullopt);
    EXPECT_EQ(book.deviceWithMeetingId(QString()), std::nullopt);

    await(SecretMeetingBook::forget(secrets, QStringLiteral("dev-a")));
    EXPECT_EQ(book.recordOf(QStringLiteral("dev-a")), MeetingRecord {});
    EXPECT_EQ(book.deviceWithMeetingId(kId), std::nullopt);
    EXPECT_TRUE(await(book.anyOnOldForm()));
    EXPECT_TRUE(book.recordOf(QStringLiteral("dev-b")).moved());
}

// Whatever is stored under the key that is not a record as the book writes it knows nobody.
TEST_F(SecretMeetingBookTest, ADamagedEntryKnowsNobody)
{
    SecretMeetingBook book(secrets, paired);
    const QString entries[] = {
        QStringLiteral("not json"),
        QStringLiteral("[]"),
        QStringLiteral(R"({"dev-a":{"meetingId":"zz","confirmed":true,"settled":true}})"),
        QStringLiteral(R"({"dev-a":{"meetingId":"%1","confirmed":"yes","settled":true}})").arg(kId),
        QStringLiteral(R"({"dev-a":{"meetingId":"%1","confirmed":true}})").arg(kId),
        QStringLiteral(R"({"dev-a":7})"),
        QStringLiteral(R"({"dev-a":{"meetingId":"%1","confirmed":true,"settled":true,"stale":1}})").arg(kId),
    };
    for (const QString& entry : entries) {
        await(secrets->write(SecretStore::pairMeetingsKey(), entry));
        EXPECT_EQ(book.recordOf(QStringLiteral("dev-a")), MeetingRecord {}) << entry.toStdString();
        EXPECT_EQ(book.deviceWithMeetingId(kId), std::nullopt) << entry.toStdString();
    }
}

// A device moves when its meeting id is someone else's (held on the server, or known to a device
// no longer paired): a new id, and every device that met it at the old one is marked until it
// shows it holds the new one; what the two devices then work out as their rendezvous is theirs
// alone. A record without the mark reads and writes as the previous build wrote it.
TEST_F(SecretMeetingBookTest, AMoveDrawsANewIdAndMarksEveryDeviceThatMetAtTheOldOne)
{
    SecretMeetingBook book(secrets, paired);
    pair("dev-a");
    pair("dev-b");
    const QString before = await(book.ownMeetingId());
    await(keepRecord(book, QStringLiteral("dev-a"), { kId, true, true }));
    // dev-b still meets in the old form: nothing of a move concerns it.
    await(keepRecord(book, QStringLiteral("dev-b"), MeetingRecord {}));
    const QString earlier = secrets->read(SecretStore::pairMeetingsKey());
    EXPECT_FALSE(earlier.contains(QStringLiteral("stale")));
    EXPECT_TRUE(await(book.untoldDevices()).isEmpty());

    const QString moved = await(book.move());
    EXPECT_TRUE(MeetingBook::isMeetingId(moved));
    EXPECT_NE(moved, before);
    EXPECT_EQ(await(book.ownMeetingId()), moved);
    EXPECT_EQ(book.recordOf(QStringLiteral("dev-a")), (MeetingRecord { kId, true, true, true }));
    EXPECT_TRUE(book.recordOf(QStringLiteral("dev-a")).moved());
    EXPECT_EQ(book.recordOf(QStringLiteral("dev-b")), MeetingRecord {});
    EXPECT_EQ(await(book.untoldDevices()), QStringList { QStringLiteral("dev-a") });

    // Told: the mark goes, and the entry is as the previous build would write it.
    await(keepRecord(book, QStringLiteral("dev-a"), { kId, true, true }));
    EXPECT_EQ(secrets->read(SecretStore::pairMeetingsKey()), earlier);

    // The removal of a paired device moves this one the same way; a device that never had a
    // meeting id keeps none.
    await(SecretMeetingBook::moveAway(secrets));
    EXPECT_NE(await(book.ownMeetingId()), moved);
    await(secrets->write(SecretStore::meetingIdKey(), QString()));
    await(SecretMeetingBook::moveAway(secrets));
    EXPECT_TRUE(secrets->read(SecretStore::meetingIdKey()).isEmpty());

    const QByteArray secret(32, '\x42');
    const QString rendezvous = MeetingBook::rendezvousId(secret, QStringLiteral("dev-a"));
    EXPECT_TRUE(MeetingBook::isMeetingId(rendezvous));
    EXPECT_EQ(rendezvous, MeetingBook::rendezvousId(secret, QStringLiteral("dev-a")));
    EXPECT_NE(rendezvous, MeetingBook::rendezvousId(secret, QStringLiteral("dev-b")));
    EXPECT_NE(rendezvous, MeetingBook::rendezvousId(QByteArray(32, '\x43'), QStringLiteral("dev-a")));
}

// Two writers started within one round trip of the store, by one book, by two books over the same
// store, or by the static calls: each change survives, as if the second had started after the
// first had returned.
TEST_F(SecretMeetingBookTest, WritersWithinOneRoundTripOfASlowStoreLoseNothing)
{
    const QString idA = MeetingBook::draw();
    const QString idB = MeetingBook::draw();
    const MeetingRecord metA { idA, true, true };
    const MeetingRecord metB { idB, true, false };
    struct Case {
        const char* name;
        std::function<std::vector<QCoro::Task<void>>(
            const std::shared_ptr<SecretStore>&, SecretMeetingBook&, SecretMeetingBook&)>
            start;
        // dev-a's and dev-b's records afterwards.
        MeetingRecord a;
        MeetingRecord b;
        // Whether this device's id is the one it had before.
        bool sameOwnId;
    };
    const auto dropResult = [](QCoro::Task<QString> task) -> QCoro::Task<void> { co_await std::move(task); };
    // dev-a's note, taken as a proven channel's is.
    const auto taking = [](SecretMeetingBook& book, MeetingNote note) -> QCoro::Task<void> {
        auto updating = book.update(QStringLiteral("dev-a"),
            [note](const MeetingRecord& stored, const QString& own) { return note.applyTo(stored, own); });
        co_await std::move(updating);
    };
    const Case cases[] = {
        { "two devices saved by one book",
            [&](const auto&, SecretMeetingBook& book, SecretMeetingBook&) {
                std::vector<QCoro::Task<void>> tasks;
                tasks.push_back(keepRecord(book, QStringLiteral("dev-b"), metB));
                tasks.push_back(keepRecord(book, QStringLiteral("dev-a"), { idA, true, false }));
                return tasks;
            },
            { idA, true, false }, metB, true },
        { "two devices saved by two books",
            [&](const auto&, SecretMeetingBook& book, SecretMeetingBook& other) {
                std::vector<QCoro::Task<void>> tasks;
                tasks.push_back(keepRecord(book, QStringLiteral("dev-b"), metB));
                tasks.push_back(keepRecord(other, QStringLiteral("dev-a"), { idA, true, false }));
                return tasks;
            },
            { idA, true, false }, metB, true },
        { "a move, then the other device's meeting id stored",
            [&](const auto&, SecretMeetingBook& book, SecretMeetingBook&) {
                std::vector<QCoro::Task<void>> tasks;
                tasks.push_back(dropResult(book.move()));
                tasks.push_back(keepRecord(book, QStringLiteral("dev-b"), metB));
                return tasks;
            },
            { idA, true, true, true }, metB, false },
        { "the other device's meeting id stored, then a move",
            [&](const auto&, SecretMeetingBook& book, SecretMeetingBook&) {
                std::vector<QCoro::Task<void>> tasks;
                tasks.push_back(keepRecord(book, QStringLiteral("dev-b"), metB));
                tasks.push_back(dropResult(book.move()));
                return tasks;
            },
            { idA, true, true, true }, { idB, true, false, true }, false },
        { "a removal's move, then the other device's meeting id stored",
            [&](const std::shared_ptr<SecretStore>& secrets, SecretMeetingBook& book, SecretMeetingBook&) {
                std::vector<QCoro::Task<void>> tasks;
                tasks.push_back(SecretMeetingBook::moveAway(secrets));
                tasks.push_back(keepRecord(book, QStringLiteral("dev-b"), metB));
                return tasks;
            },
            { idA, true, true, true }, metB, false },
        // What dev-a told over a proven channel (it moved too, and holds the id this device
        // had) is worked out from the record as the move left it: the move's mark stays.
        { "a removal's move, then dev-a's note of where it is now and what it holds",
            [&](const std::shared_ptr<SecretStore>& secrets, SecretMeetingBook& book, SecretMeetingBook&) {
                const MeetingNote note { idB, secrets->read(SecretStore::meetingIdKey()), true };
                std::vector<QCoro::Task<void>> tasks;
                tasks.push_back(SecretMeetingBook::moveAway(secrets));
                tasks.push_back(taking(book, note));
                return tasks;
            },
            { idB, true, true, true }, {}, false },
        { "dev-a's note of what it holds, then a removal's move",
            [&](const std::shared_ptr<SecretStore>& secrets, SecretMeetingBook& book, SecretMeetingBook&) {
                const MeetingNote note { idB, secrets->read(SecretStore::meetingIdKey()), true };
                std::vector<QCoro::Task<void>> tasks;
                tasks.push_back(taking(book, note));
                tasks.push_back(SecretMeetingBook::moveAway(secrets));
                return tasks;
            },
            { idB, true, true, true }, {}, false },
        { "a device forgotten while the other's meeting id is stored",
            [&](const std::shared_ptr<SecretStore>& secrets, SecretMeetingBook& book, SecretMeetingBook&) {
                std::vector<QCoro::Task<void>> tasks;
                tasks.push_back(keepRecord(book, QStringLiteral("dev-b"), metB));
                tasks.push_back(SecretMeetingBook::forget(secrets, QStringLiteral("dev-a")));
                return tasks;
            },
            {}, metB, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto slow = std::make_shared<SlowSecretStore>();
        std::shared_ptr<SecretStore> store = slow;
        SecretMeetingBook book(store, paired);
        SecretMeetingBook other(store, paired);
        const QString before = await(book.ownMeetingId());
        await(keepRecord(book, QStringLiteral("dev-a"), metA));

        std::vector<QCoro::Task<void>> tasks = c.start(store, book, other);
        for (QCoro::Task<void>& task : tasks)
            await(std::move(task));

        EXPECT_EQ(book.recordOf(QStringLiteral("dev-a")), c.a);
        EXPECT_EQ(book.recordOf(QStringLiteral("dev-b")), c.b);
        const QString own = await(book.ownMeetingId());
        EXPECT_TRUE(MeetingBook::isMeetingId(own));
        EXPECT_EQ(own == before, c.sameOwnId);
        EXPECT_FALSE(MeetingWrites::isBusy(store.get()));
    }
}

// This device's first id, asked for twice within one round trip: both hear the id that is kept.
TEST_F(SecretMeetingBookTest, AFirstIdAskedForTwiceAtOnceIsTheOneKept)
{
    std::shared_ptr<SecretStore> store = std::make_shared<SlowSecretStore>();
    SecretMeetingBook book(store, paired);
    SecretMeetingBook other(store, paired);
    QCoro::Task<QString> first = book.ownMeetingId();
    QCoro::Task<QString> second = other.ownMeetingId();
    const QString a = await(std::move(first));
    const QString b = await(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(store->read(SecretStore::meetingIdKey()), a);
}

} // namespace
