#include "base/background_runs.h"
#include "base/clock.h"
#include "data/deletion_log/killer_file.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/deletion_log/log_merge.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "sync/sync_policy.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
KillerRecord conv(const QString& id, qint64 at)
{
    return KillerRecord("conversation", id, std::nullopt, at);
}
KillerRecord msg(const QString& c, const QString& m, qint64 at)
{
    return KillerRecord("message", c, m, at);
}
QStringList keysOf(const KillerFile& f)
{
    QStringList keys;
    for (const auto& r : f.records())
        keys << r.identityKey() + "@" + QString::number(r.deletedAt());
    return keys;
}
} // namespace

TEST(KillerFile, ParseIsTolerant)
{
    struct Case {
        const char* text;
        QStringList expected;
    };
    const Case cases[] = {
        { "", {} },
        { "   ", {} },
        { "{}", {} },
        { "null", {} },
        { "not json", {} },
        { "[]", {} },
        { R"([1, "x", {"kind":"conversation","conversationId":"c1","deletedAt":5}])", { "c|c1@5" } },
        { R"([{"kind":"conversation","conversationId":"c1","deletedAt":"5"}])", {} },
        { R"([{"kind":"conversation","conversationId":"c1","deletedAt":12.9}])", { "c|c1@12" } },
        { R"([{"kind":"conversation","conversationId":"c1","deletedAt":-12.9}])", { "c|c1@-12" } },
        { R"([{"kind":"conversation","conversationId":"c1"}])", { "c|c1@0" } },
        { R"([{"kind":"conversation","conversationId":"c1","deletedAt":null}])", { "c|c1@0" } },
        { R"([{"kind":"conversation","conversationId":"c1","deletedAt":true}])", {} },
        { R"([{"kind":"message","conversationId":"c1","deletedAt":1}])", {} },
        { R"([{"kind":"message","conversationId":"c1","messageId":"","deletedAt":1}])", {} },
        { R"([{"kind":"gone","conversationId":"c1","messageId":"m1","deletedAt":1}])", { "m|c1|m1@1" } },
        { R"([{"kind":"conversation","conversationId":42,"deletedAt":1}])", { "c|42@1" } },
        { R"([{"kind":"conversation","conversationId":"","deletedAt":1}])", {} },
        { R"([{"kind":"conversation","conversationId":"a","deletedAt":2},{"kind":"conversation","conversationId":"a","deletedAt":1}])",
            { "c|a@2", "c|a@1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(keysOf(KillerFile::parse(QString::fromUtf8(c.text))), c.expected);
    }
}

TEST(KillerFile, JsonTextKeepsKeyOrderAndOmitsAbsentMessageId)
{
    KillerFile f({ conv("c1", 10), msg("c1", "m1", 11) });
    EXPECT_EQ(f.toJsonText(),
        QString(R"([{"kind":"conversation","conversationId":"c1","deletedAt":10},)"
                R"({"kind":"message","conversationId":"c1","messageId":"m1","deletedAt":11}])"));
    EXPECT_EQ(KillerFile::parse(f.toJsonText()), f);
    EXPECT_EQ(KillerFile().toJsonText(), "[]");
}

// A tombstone names the device whose user deleted it; what another device (or a hostile log)
// writes there that is no short text is read as naming none. Its bytes count as written.
TEST(KillerFile, ATombstoneNamesTheDeviceThatRecordedIt)
{
    struct Case {
        const char* name;
        std::string deviceField;
        QString deviceId;
    };
    const Case cases[] = {
        { "named", R"(,"deviceId":"dev-a")", "dev-a" },
        { "none", "", {} },
        { "number", R"(,"deviceId":7)", {} },
        { "too_long", R"(,"deviceId":")" + std::string(KillerRecord::kMaxDeviceIdLength + 1, 'x') + "\"",
            {} },
        { "longest", R"(,"deviceId":")" + std::string(KillerRecord::kMaxDeviceIdLength, 'x') + "\"",
            QString(KillerRecord::kMaxDeviceIdLength, 'x') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string element
            = R"([{"kind":"conversation","conversationId":"c1","deletedAt":10)" + c.deviceField + "}]";
        const KillerFile log = KillerFile::parse(QString::fromStdString(element));
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log.records().front().deviceId(), c.deviceId);
        EXPECT_EQ(KillerFile::parse(log.toJsonText()), log);
        EXPECT_EQ(log.textBytes(), log.toJsonText().toUtf8().size());
    }
}

// Each device's room counts its own young conversation tombstones, and those that name no
// device; all of them together stay within the hard bound.
TEST(KillerFile, RoomCountsTheDevicesOwnTombstonesUnderTheHardBound)
{
    const qint64 now = Clock::instance().nowMs();
    KillerFile::KeptUsage usage;
    usage.byDevice.insert("dev-a", 1000);
    usage.byDevice.insert("dev-b", 500000);
    usage.byDevice.insert(QString(), 300);
    usage.all = 501300;
    EXPECT_EQ(KillerFile::roomLeftBytes(usage, "dev-a"), KillerFile::kMaxBytes - 1301);
    EXPECT_EQ(KillerFile::roomLeftBytes(usage, "dev-b"), KillerFile::kMaxBytes - 500301);
    EXPECT_EQ(KillerFile::roomLeftBytes(usage, "dev-c"), KillerFile::kMaxBytes - 301);
    // A third device's large clean-up: what is left under the hard bound is the room of all.
    usage.byDevice.insert("dev-d", 1600000);
    usage.all += 1600000;
    EXPECT_EQ(KillerFile::roomLeftBytes(usage, "dev-c"), KillerFile::kHardMaxBytes - usage.all - 1);
    usage.byDevice.insert("dev-e", KillerFile::kMaxBytes);
    usage.all += KillerFile::kMaxBytes;
    EXPECT_EQ(KillerFile::roomLeftBytes(usage, "dev-a"), 0);

    KillerFile log(
        { conv("c1", now).withDeviceId("dev-a"), conv("c2", now), msg("c3", "m", now).withDeviceId("dev-a"),
            conv("c4", now - KillerFile::kKeptConversationTombstoneMs - 1).withDeviceId("dev-a") });
    const KillerFile::KeptUsage kept = log.keptUsage();
    EXPECT_EQ(kept.byDevice.value("dev-a"), KillerFile::addedBytes(log.records()[0]));
    EXPECT_EQ(kept.byDevice.value(QString()), KillerFile::addedBytes(log.records()[1]));
    EXPECT_EQ(kept.all, kept.byDevice.value("dev-a") + kept.byDevice.value(QString()));
    EXPECT_EQ(log.roomLeftBytes("dev-b"), KillerFile::kMaxBytes - 1 - kept.byDevice.value(QString()));
}

TEST(KillerFile, AddReplacesInPlaceOnlyWhenNotOlder)
{
    KillerFile f({ conv("a", 10), msg("a", "m", 20) });
    f.add(conv("a", 10));
    EXPECT_EQ(keysOf(f), (QStringList { "c|a@10", "m|a|m@20" }));
    f.add(conv("a", 15));
    EXPECT_EQ(keysOf(f), (QStringList { "c|a@15", "m|a|m@20" }));
    f.add(conv("a", 5));
    EXPECT_EQ(keysOf(f), (QStringList { "c|a@15", "m|a|m@20" }));
    f.add(conv("", 50));
    f.add(msg("b", "n", 1));
    EXPECT_EQ(keysOf(f), (QStringList { "c|a@15", "m|a|m@20", "m|b|n@1" }));

    // All at once as one by one; nothing changed when every one is there already.
    KillerFile all({ conv("a", 10), msg("a", "m", 20) });
    EXPECT_TRUE(all.addAll({ conv("a", 10), conv("a", 15), conv("a", 5), conv("", 50), msg("b", "n", 1) }));
    EXPECT_EQ(keysOf(all), keysOf(f));
    EXPECT_FALSE(all.addAll({ conv("a", 15), conv("a", 1), msg("b", "n", 1) }));
}

// Adding finds a tombstone by its identity, also after the list was parsed with repeats, merged
// or trimmed, and tells whether the log changed.
TEST(KillerFile, AddFindsTheFirstOfItsIdentityWhateverHappenedToTheList)
{
    KillerFile f = KillerFile::parse(R"([{"kind":"conversation","conversationId":"a","deletedAt":10},
        {"kind":"conversation","conversationId":"a","deletedAt":30}])");
    EXPECT_TRUE(f.add(conv("a", 20)));
    EXPECT_EQ(keysOf(f), (QStringList { "c|a@20", "c|a@30" }));
    EXPECT_FALSE(f.add(conv("a", 20))); // the same tombstone again
    EXPECT_FALSE(f.add(conv("a", 5)));

    f.merge(KillerFile({ msg("x", "1", 1) }));
    EXPECT_EQ(keysOf(f), (QStringList { "m|x|1@1", "c|a@30" }));
    EXPECT_TRUE(f.add(msg("x", "1", 2)));
    EXPECT_EQ(keysOf(f), (QStringList { "m|x|1@2", "c|a@30" }));

    KillerFile big;
    const int past = int(KillerFile::kMaxBytes / KillerFile::addedBytes(msg("c", "100000", 100000))) + 1000;
    for (int i = 0; i < past; ++i)
        big.add(msg("c", QString::number(i), i));
    ASSERT_GT(big.trimToLimit(), 0);
    const QString first = big.records().front().messageId().value_or(QString());
    const int length = big.size();
    EXPECT_TRUE(big.add(msg("c", first, past + 10)));
    EXPECT_EQ(big.size(), length);
    EXPECT_EQ(big.records().front().deletedAt(), past + 10);
}

// The size that decides trimming is the size of the saved text, escapes and all.
TEST(KillerFile, TrimMeasuresTheTextAsItIsWritten)
{
    const QString odd = QStringLiteral("引号\"斜杠\\换行\n制表\t控制\x01\x1f表情😀");
    std::vector<KillerRecord> records;
    // Counted as it grows: the whole text measured again for each record would take minutes.
    for (qint64 grown = 2; grown <= KillerFile::kMaxBytes;) {
        const int i = int(records.size());
        records.push_back(i % 2 ? conv(odd + QString::number(i), -i) : msg(odd, QString::number(i) + odd, i));
        grown += qint64(jsonDump(records.back().toJson()).size()) + (i > 0 ? 1 : 0);
    }
    ASSERT_GT(KillerFile(records).toJsonText().toUtf8().size(), KillerFile::kMaxBytes);
    const KillerRecord last = records.back();
    records.pop_back();
    KillerFile under(records);
    EXPECT_EQ(under.trimToLimit(), 0);
    records.push_back(last);
    KillerFile over(records);
    const int removed = over.trimToLimit();
    EXPECT_GT(removed, 0);
    EXPECT_LE(over.toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
    std::vector<KillerRecord> oneFewer(records.begin() + removed - 1, records.end());
    EXPECT_GT(KillerFile(oneFewer).toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
}

TEST(KillerFile, MergeKeepsOursOnTiesTakesStrictlyNewerAndSortsByTime)
{
    KillerRecord ours("conversation", "a", std::nullopt, 10);
    KillerFile mine({ msg("x", "1", 30), ours });
    KillerFile theirs(
        { KillerRecord("conversation", "a", std::nullopt, 10), msg("x", "1", 40), conv("b", 5) });
    mine.merge(theirs);
    EXPECT_EQ(keysOf(mine), (QStringList { "c|b@5", "c|a@10", "m|x|1@40" }));
    EXPECT_EQ(theirs.size(), 3);
}

// Another device's clock may be off, or its log made by hand: a tombstone it sends is dated
// after 0 and at most the skew past this device's now. A later one still deletes (dated at that
// bound), unless this log holds the same tombstone already.
TEST(KillerFile, MergeHoldsTheOtherLogsTimesToThisDevicesClock)
{
    const qint64 now = 1'700'000'000'000;
    const qint64 bound = now + KillerFile::kClockSkewMs;
    const qint64 ours = now - 3'600'000;
    auto clock = std::make_shared<ManualClock>(now);
    Clock::setInstance(clock);
    struct Case {
        const char* name;
        // The JSON value of "deletedAt" as sent, or nullptr for a record without one.
        const char* sent;
        // What a log without the tombstone, and one that holds it dated `ours`, keep after the
        // merge; nullopt: no tombstone.
        std::optional<qint64> intoEmpty;
        std::optional<qint64> intoOurs;
    };
    const std::string nowText = std::to_string(now);
    const std::string boundText = std::to_string(bound);
    const std::string pastBoundText = std::to_string(bound + 1);
    const Case cases[] = {
        { "zero", "0", std::nullopt, ours },
        { "negative", "-5", std::nullopt, ours },
        { "fraction below one", "0.9", std::nullopt, ours },
        { "missing", nullptr, std::nullopt, ours },
        { "null", "null", std::nullopt, ours },
        { "text", "\"1700000000000\"", std::nullopt, ours },
        { "one", "1", 1, ours },
        { "now", nowText.c_str(), now, now },
        { "now plus the skew", boundText.c_str(), bound, bound },
        { "one past the skew", pastBoundText.c_str(), bound, ours },
        { "year 3000", "32503680000000", bound, ours },
        { "largest integer", "9223372036854775807", bound, ours },
        { "beyond any integer", "18446744073709551615", bound, ours },
        { "large float", "1.5e18", bound, ours },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string time = c.sent ? std::string(",\"deletedAt\":") + c.sent : std::string();
        const QString sent = QString::fromStdString(R"([{"kind":"conversation","conversationId":"x")" + time
            + R"(},{"kind":"message","conversationId":"x","messageId":"m")" + time + "}]");
        for (const bool holding : { false, true }) {
            KillerFile mine;
            if (holding)
                mine = KillerFile({ conv("x", ours), msg("x", "m", ours) });
            mine.merge(KillerFile::parse(sent));
            const std::optional<qint64> expected = holding ? c.intoOurs : c.intoEmpty;
            QStringList keys;
            if (expected)
                keys = { "c|x@" + QString::number(*expected), "m|x|m@" + QString::number(*expected) };
            EXPECT_EQ(keysOf(mine), keys) << (holding ? "holding it" : "without it");
        }
    }

    // A tombstone from elsewhere, once dated at the bound, stays there while time goes on, also
    // when the other log keeps sending its far time.
    const QString far
        = QStringLiteral(R"([{"kind":"conversation","conversationId":"far","deletedAt":32503680000000}])");
    KillerFile received;
    received.merge(KillerFile::parse(far));
    EXPECT_EQ(keysOf(received), (QStringList { "c|far@" + QString::number(bound) }));
    clock->advanceMs(KillerFile::kClockSkewMs * 6);
    received.merge(KillerFile::parse(far));
    EXPECT_EQ(keysOf(received), (QStringList { "c|far@" + QString::number(bound) }));
    Clock::setInstance(nullptr);
}

// This log's own tombstones stay as recorded when its clock is set back past the skew (a
// dual-boot clock, a reset battery): they were held when they came in, and what a deletion saw,
// lowered, would no longer cover what it took. Only one dated at or before 0 goes. What arrives
// is held past the latest time this log records and past what the tables hold (`knownMs`), not
// below it.
TEST(KillerFile, MergeUnderAClockSetBackLowersNothingRecorded)
{
    const qint64 then = 1'700'000'000'000;
    const qint64 dayMs = 24 * 3'600'000;
    auto clock = std::make_shared<ManualClock>(then - dayMs);
    Clock::setInstance(clock);
    SeenWrites::Holdings held;
    held.titleAt = then - 1000;
    held.settingsAt = then - 2000;
    const KillerRecord ownDeletion
        = KillerRecord::conversation(QStringLiteral("mine"), SeenWrites(VectorClock(), held))
              .withDeletedAt(then);
    KillerFile log({ ownDeletion, conv("zero", 0) });
    log.merge(KillerFile());
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log.records().front(), ownDeletion);

    // The other device's tombstone, made a minute after this device's last one with a clock
    // that is right: it arrives as made.
    SeenWrites::Holdings theirs;
    theirs.titleAt = then + 60'000;
    const KillerRecord otherDeletion
        = KillerRecord::conversation(QStringLiteral("theirs"), SeenWrites(VectorClock(), theirs))
              .withDeletedAt(then + 60'000);
    log.merge(KillerFile({ otherDeletion }));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log.records().back(), otherDeletion);

    // The same, judged by what the tables hold when the log records nothing as late.
    const KillerFile empty = LogMerge::merged(KillerFile(), KillerFile({ otherDeletion }), then);
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty.records().front(), otherDeletion);
    Clock::setInstance(nullptr);
}

// A deletion on a device whose clock runs 8 h 15 min ahead saw edits stamped by that clock: the
// stamps of fields, settings, view and restore mark are held alike on every device, so its sight
// arrives as written (held to this device's bound it would no longer cover those very edits
// here), and stays so through later merges. The one edit stamp of an earlier build's sight is
// that device's own time and is held as the tombstone's is.
TEST(KillerFile, MergeKeepsTheStampsASightSawAsWritten)
{
    const qint64 now = 1'700'000'000'000;
    const qint64 bound = now + KillerFile::kClockSkewMs;
    const qint64 far = now + 8 * 3'600'000 + 15 * 60'000;
    auto clock = std::make_shared<ManualClock>(now);
    Clock::setInstance(clock);
    SeenWrites::Holdings saw;
    saw.titleAt = far;
    saw.pinnedAt = far + 1;
    saw.membersAt = far + 2;
    saw.settingsAt = far + 3;
    saw.viewAt = far + 4;
    saw.restoredAt = far + 5;
    const SeenWrites sight(VectorClock(), saw);
    const KillerRecord theirs = KillerRecord::conversation(QStringLiteral("c1"), sight).withDeletedAt(now);
    const SeenWrites earlier(VectorClock(), far);
    const KillerRecord older = KillerRecord::conversation(QStringLiteral("c2"), earlier).withDeletedAt(now);
    KillerFile log;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        log = LogMerge::merged(log, KillerFile({ theirs, older }), 0);
        ASSERT_EQ(log.size(), 2);
        for (const KillerRecord& r : log.records()) {
            ASSERT_TRUE(r.seen());
            if (r.conversationId() == QLatin1String("c1"))
                EXPECT_EQ(*r.seen(), sight);
            else
                EXPECT_EQ(r.seen()->editedAtMs(), std::optional<qint64>(bound));
        }
        clock->advanceMs(60'000);
    }
    Clock::setInstance(nullptr);
}

TEST(KillerFile, TrimStartsPastTheLimitAndCutsToTheTarget)
{
    auto logOfSize = [](qint64 bytes) {
        // Records of equal size, then the last one padded so the text is exactly `bytes`.
        auto record = [](int i, int pad) {
            // Times of one length, so every element but the padded one has the same size.
            return conv(QString("conv-%1").arg(i, 6, 10, QChar('0')) + QString(60 + pad, 'x'), 1000000 + i);
        };
        const qint64 element = jsonDump(record(0, 0).toJson()).size();
        const int count = int((bytes - 2 + 1) / (element + 1));
        std::vector<KillerRecord> records;
        for (int i = 0; i < count; ++i)
            records.push_back(record(i, 0));
        const qint64 missing = bytes - KillerFile(records).toJsonText().toUtf8().size();
        records.back() = record(count - 1, int(missing));
        return KillerFile(records);
    };
    KillerFile exact = logOfSize(KillerFile::kMaxBytes);
    ASSERT_EQ(exact.toJsonText().toUtf8().size(), KillerFile::kMaxBytes);
    const int before = exact.size();
    EXPECT_EQ(exact.trimToLimit(), 0);
    EXPECT_EQ(exact.size(), before);

    KillerFile over = logOfSize(KillerFile::kMaxBytes + 1);
    const int count = over.size();
    const int removed = over.trimToLimit();
    EXPECT_GT(removed, 0);
    EXPECT_EQ(over.size(), count - removed);
    EXPECT_LE(over.toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);
    // Only as many as needed: one record fewer removed would leave it above the target.
    const KillerFile original = logOfSize(KillerFile::kMaxBytes + 1);
    std::vector<KillerRecord> oneMore(original.records().begin() + (removed - 1), original.records().end());
    EXPECT_GT(KillerFile(oneMore).toJsonText().toUtf8().size(), KillerFile::kTrimTargetBytes);

    KillerFile huge({ conv(QString(KillerFile::kMaxBytes, 'z'), 1) });
    EXPECT_EQ(huge.trimToLimit(), 1);
    EXPECT_TRUE(huge.isEmpty());
}

TEST(KillerFileStore, RecordsSavesAndAnnouncesEveryChange)
{
    Clock::setInstance(std::make_shared<ManualClock>(1000));
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    KillerFileStore store;
    QSignalSpy spy(&store, &KillerFileStore::changes);

    await(store.recordConversationDelete("early"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(prefs->containsKey(KillerFile::kPreferenceKey)); // unbound: memory only

    ASSERT_TRUE(await(prefs->setString(
        KillerFile::kPreferenceKey, R"([{"kind":"conversation","conversationId":"stored","deletedAt":7}])")));
    await(store.attach(prefs));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(keysOf(store.current()), QStringList { "c|stored@7" });

    await(store.recordMessageDelete("c", "m1", 500));
    await(store.recordMessageDelete("c", "m2", 500));
    await(store.recordConversationDelete("stored"));
    EXPECT_EQ(spy.count(), 5);
    // Recorded again with the time it has: nothing changed, nothing to save or announce.
    await(store.recordMessageDelete("c", "m1", 500));
    await(store.recordAll({ msg("c", "m2", 500) }));
    EXPECT_EQ(spy.count(), 5);
    EXPECT_EQ(keysOf(store.current()), (QStringList { "c|stored@1000", "m|c|m1@500", "m|c|m2@500" }));
    auto reopened = SharedPreferences::open(AppPaths::preferencesFile());
    EXPECT_EQ(reopened->getString(KillerFile::kPreferenceKey), store.current().toJsonText());

    await(store.clearLocal());
    EXPECT_EQ(spy.count(), 6);
    EXPECT_TRUE(store.current().isEmpty());
    EXPECT_FALSE(
        SharedPreferences::open(AppPaths::preferencesFile())->containsKey(KillerFile::kPreferenceKey));
}

TEST(KillerFileStore, ARecallAlreadyPartlyLoggedAddsTheRestAndSavesOnce)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    KillerFileStore store;
    await(store.attach(prefs));
    await(store.recordMessageDelete("c", "m2", 500));
    QSignalSpy spy(&store, &KillerFileStore::changes);

    await(store.recordMessageDeletes("c", { "m1", "m2", "m3" }, 500));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(keysOf(store.current()), (QStringList { "m|c|m2@500", "m|c|m1@500", "m|c|m3@500" }));
    EXPECT_EQ(SharedPreferences::open(AppPaths::preferencesFile())->getString(KillerFile::kPreferenceKey),
        store.current().toJsonText());

    // Every one logged already: nothing to save or announce.
    await(store.recordMessageDeletes("c", { "m3", "m1" }, 500));
    EXPECT_EQ(spy.count(), 1);
}

// Saves may end out of order: only the latest log is ever stored, a save overtaken by a clear
// stores nothing after it, and a change whose write still waits when the application quits or
// the store goes is written at once.
TEST(KillerFileStore, OnlyTheLatestLogIsStoredAndAChangeUnderWayIsSavedAtQuitOrEnd)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    KillerFileStore store;
    await(store.attach(prefs));
    const auto stored = [&] { return prefs->getString(KillerFile::kPreferenceKey).value_or(QString()); };

    auto first = store.recordConversationDelete("a", 100);
    auto second = store.recordConversationDelete("b", 200);
    await(std::move(second));
    await(std::move(first));
    EXPECT_EQ(stored(), store.current().toJsonText());
    EXPECT_EQ(keysOf(KillerFile::parse(stored())), (QStringList { "c|a@100", "c|b@200" }));

    auto overtaken = store.recordConversationDelete("c", 300);
    await(store.clearLocal());
    await(std::move(overtaken));
    EXPECT_FALSE(prefs->containsKey(KillerFile::kPreferenceKey));
    EXPECT_TRUE(store.current().isEmpty());

    auto underWay = store.recordConversationDelete("d", 400);
    store.saveUnsaved();
    EXPECT_EQ(keysOf(KillerFile::parse(SharedPreferences::open(AppPaths::preferencesFile())
                                           ->getString(KillerFile::kPreferenceKey)
                                           .value_or(QString()))),
        QStringList { "c|d@400" });
    await(std::move(underWay));
    EXPECT_EQ(stored(), store.current().toJsonText());

    // A store that goes while its text is being made saves it as it goes, and the save it left
    // behind stores nothing when it ends.
    {
        KillerFileStore going;
        await(going.attach(prefs));
        auto leftBehind = going.recordConversationDelete("e", 500);
    }
    const QStringList expected { "c|d@400", "c|e@500" };
    EXPECT_EQ(keysOf(KillerFile::parse(stored())), expected);
    ASSERT_TRUE(waitUntil([] { return BackgroundRuns::running() == 0; }));
    EXPECT_EQ(keysOf(KillerFile::parse(stored())), expected);
}

TEST(KillerFileStore, ClearLocalUnattachedTouchesNoPreferences)
{
    KillerFileStore store;
    await(store.recordConversationDelete("x"));
    await(store.clearLocal());
    EXPECT_TRUE(store.current().isEmpty());
    EXPECT_FALSE(QFile::exists(AppPaths::preferencesFile()));
}

TEST(SyncPolicy, LoadsByNameWithMergeAsDefault)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    EXPECT_EQ(loadSyncBehavior(*prefs), SyncPolicy::merge);
    for (SyncPolicy p :
        { SyncPolicy::localWins, SyncPolicy::remoteWins, SyncPolicy::none, SyncPolicy::merge }) {
        await(saveSyncBehavior(prefs, p));
        EXPECT_EQ(loadSyncBehavior(*SharedPreferences::open(AppPaths::preferencesFile())), p);
    }
    await(prefs->setString(kSyncBehaviorKey, "LocalWins"));
    EXPECT_EQ(loadSyncBehavior(*prefs), SyncPolicy::merge);
    await(prefs->setInt(kSyncBehaviorKey, 2));
    EXPECT_EQ(loadSyncBehavior(*prefs), SyncPolicy::merge);
}
