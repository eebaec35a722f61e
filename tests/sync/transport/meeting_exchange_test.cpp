// What a paired device tells over a proven channel about where it meets this one is kept from
// the record as it is stored when the note's turn comes: a move of this device's that is being
// stored meanwhile (a device removed, our id taken) keeps its mark, and the note's news is kept
// beside it.

#include "support/manual_timeouts.h"
#include "support/qt_helpers.h"
#include "support/slow_secret_store.h"
#include "sync/meeting_book.h"
#include "sync/meeting_writes.h"
#include "sync/transport/challenge_targets.h"
#include "sync/transport/channel_binding.h"
#include "sync/transport/lasting_registrations.h"
#include "sync/transport/meeting_exchange.h"
#include "sync/transport/meeting_note.h"
#include "sync/transport/retired_peers.h"

#include <gtest/gtest.h>

#include <functional>

// Read in a failure as the record's own JSON.
inline void PrintTo(const MeetingRecord& record, std::ostream* out)
{
    *out << jsonDumpString(record.toJson()).toStdString();
}

namespace meeting_exchange_rows {

using namespace std::chrono_literals;

const QString kPeer = QStringLiteral("dev-a");

TEST(MeetingExchangeTest, AMoveStoredWhileANoteIsTakenKeepsItsMark)
{
    const QString idA = MeetingBook::draw();
    const QString movedA = MeetingBook::draw();
    struct Row {
        const char* name;
        // What is kept of dev-a before.
        MeetingRecord before;
        // dev-a's note, given the id this device had when dev-a last heard from it.
        std::function<MeetingNote(const QString& held)> note;
        // This device's move, started just before the note arrives.
        std::function<QCoro::Task<void>(std::shared_ptr<SecretStore>, std::shared_ptr<SecretMeetingBook>)>
            move;
        MeetingRecord after;
    };
    const auto removal
        = [](std::shared_ptr<SecretStore> secrets, std::shared_ptr<SecretMeetingBook>) -> QCoro::Task<void> {
        auto moving = SecretMeetingBook::moveAway(secrets);
        co_await std::move(moving);
    };
    const auto taken
        = [](std::shared_ptr<SecretStore>, std::shared_ptr<SecretMeetingBook> book) -> QCoro::Task<void> {
        auto moving = book->move();
        co_await std::move(moving);
    };
    const Row rows[] = {
        { "a device removed; dev-a says it moved too", { idA, true, true },
            [&](const QString& held) {
                return MeetingNote { movedA, held, true };
            },
            removal, { movedA, true, true, true } },
        { "our id taken; dev-a says it moved too", { idA, true, true },
            [&](const QString& held) {
                return MeetingNote { movedA, held, true };
            },
            taken, { movedA, true, true, true } },
        { "a device removed; dev-a shows it holds the id we left", { idA, true, false },
            [&](const QString& held) {
                return MeetingNote { idA, held, true };
            },
            removal, { idA, true, false, true } },
        { "our id taken; dev-a shows it holds the id we left", { idA, true, false },
            [&](const QString& held) {
                return MeetingNote { idA, held, true };
            },
            taken, { idA, true, false, true } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualTimeouts time;
        std::shared_ptr<SecretStore> secrets = std::make_shared<SlowSecretStore>();
        auto book = std::make_shared<SecretMeetingBook>(secrets, nullptr);
        const QString held = await(book->ownMeetingId());
        await(book->update(kPeer, [&row](const MeetingRecord&, const QString&) { return row.before; }));

        PeerTransportOptions options;
        options.meetings = book;
        options.scheduler = time.scheduler();
        RetiredPeers retired;
        LastingRegistrations registrations(
            QStringLiteral("dev-b"), options, time.scheduler(), retired, LastingRegistrations::Hooks {});
        // Registered as it is while its channels run: its own id known already.
        ASSERT_TRUE(await(registrations.haveOwnMeetingId()));
        ChallengeTargets targets(time.scheduler(), 20s);
        auto binding = std::make_shared<ChannelBinding>();
        binding->deviceId = kPeer;
        binding->authenticated = true;
        QStringList errors;
        MeetingExchange exchange(
            book, registrations, targets, [&binding](const QString&) { return binding; },
            [&errors](QString deviceId, QString text) { errors << deviceId + QStringLiteral(": ") + text; });

        QCoro::Task<void> moving = row.move(secrets, book);
        QCoro::Task<void> taking = exchange.take(QStringLiteral("k"), row.note(held).toJson());
        await(std::move(moving));
        await(std::move(taking));

        EXPECT_EQ(book->recordOf(kPeer), row.after);
        EXPECT_NE(await(book->ownMeetingId()), held);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
        EXPECT_FALSE(MeetingWrites::isBusy(secrets.get()));
    }
}

} // namespace meeting_exchange_rows
