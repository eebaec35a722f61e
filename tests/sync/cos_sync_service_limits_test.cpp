/*
 * Checks that CosSyncService gives up on answers that take too long, grow too large or never
 * finish listing. The fixture class lowers the service's limits, and each test then makes the
 * local server exceed one kind of them, through queued answers or through a handler that computes
 * listing pages. The failure text is compared with the text the service publishes for that limit,
 * so a refusal for the wrong reason is noticed. Bodies exactly at a cap are also tried and must
 * pass.
 */
#include "cos_fixture.h"

#include <QTemporaryDir>

#include <functional>

namespace {

using namespace std::chrono_literals;

// The tail holds the paging elements and comes before the entries; both are inserted as raw XML,
// so callers must pass well-formed pieces.
QByteArray listingPage(const QByteArray& tail, const QByteArray& contents = {})
{
    return "<?xml version=\"1.0\"?><ListBucketResult>" + tail + contents + "</ListBucketResult>";
}

// Carries no entries, so the marker is the only thing that changes from page to page.
QByteArray truncatedPage(const QString& next)
{
    return listingPage("<IsTruncated>true</IsTruncated><NextMarker>" + next.toUtf8() + "</NextMarker>");
}

// A server that never stops, or crawls, or talks too much, is met by limits small enough for a
// test; the real ones differ only in size.
class CosLimitsTest : public CosFixture {
protected:
    std::shared_ptr<CosSyncService> limitedService()
    {
        auto service = makeService();
        // The page and deletion log caps are half the object cap, and both deadlines are equal, so
        // a test can use one slow body for small requests and transfers alike.
        CosSyncService::Limits limits;
        limits.listingPageBytes = 4096;
        limits.deletionLogBytes = 4096;
        limits.objectBytes = 8192;
        limits.listingPages = 20;
        limits.smallRequestDeadline = 400ms;
        limits.transferDeadline = 400ms;
        service->setLimits(limits);
        return service;
    }
};

TEST_F(CosLimitsTest, AnAnswerThatTricklesEndsAtTheRequestsDeadline)
{
    // A byte every 25 ms never trips the 15-second inactivity limit; the whole body would take
    // about ten seconds.
    const QByteArray slow(400, 'x');
    auto service = limitedService();
    struct Case {
        const char* name;
        std::function<void()> action;
    };
    // The snapshot is given its true size of 400 bytes, so only the time can end that download.
    const Case cases[] = {
        { "listing", [&] { await(service->listObjects()); } },
        { "deletion log", [&] { await(service->downloadKillerFile()); } },
        { "object", [&] { await(service->downloadBytes(QStringLiteral("morrowick/x"))); } },
        { "snapshot of a listed size",
            [&] { await(service->downloadBytes(CosSyncService::snapshotKey(), 400)); } },
    };
    for (const Case& c : cases) {
        // At 25 ms a byte, a deadline of 400 ms passes after roughly 16 of the 400 bytes.
        server.enqueue(LocalCosResponse::trickled(200, slow, 25));
        const QString message = failureOf(c.action);
        EXPECT_EQ(message, CosSyncService::deadlineText()) << c.name;
        expectNothingSecretIn(message);
    }
}

TEST_F(CosLimitsTest, BodiesOverTheirCapAreRefused)
{
    auto service = limitedService();
    struct Case {
        const char* name;
        QByteArray body;
        std::function<void()> action;
        bool refused;
    };
    // A complete, valid page. Padding it with 5000 blanks leaves the XML harmless, so only its
    // size can cause the refusal.
    const QByteArray page = listingPage("<IsTruncated>false</IsTruncated>");
    // The refused bodies have over 5000 bytes against 4096, 9000 against 8192, and 200 against the
    // listed size of 100. The last two cases sit exactly on their limit, which shows that the caps
    // are inclusive.
    const Case cases[] = {
        { "listing page over its cap", page + QByteArray(5000, ' '), [&] { await(service->listObjects()); },
            true },
        { "deletion log over its cap", QByteArray(5000, '['), [&] { await(service->downloadKillerFile()); },
            true },
        { "object over the cap", QByteArray(9000, 'o'),
            [&] { await(service->downloadBytes(QStringLiteral("morrowick/x"))); }, true },
        { "snapshot longer than listed", QByteArray(200, 's'),
            [&] { await(service->downloadBytes(CosSyncService::snapshotKey(), 100)); }, true },
        { "snapshot of its listed size", QByteArray(100, 's'),
            [&] { EXPECT_EQ(await(service->downloadBytes(CosSyncService::snapshotKey(), 100)).size(), 100); },
            false },
        { "object at the cap", QByteArray(8192, 'o'),
            [&] { EXPECT_EQ(await(service->downloadBytes(QStringLiteral("morrowick/x"))).size(), 8192); },
            false },
    };
    for (const Case& c : cases) {
        server.enqueue(LocalCosResponse::text(200, c.body));
        // The accepted actions check the received length themselves, so here it is enough that
        // nothing is thrown.
        if (!c.refused) {
            EXPECT_NO_THROW(c.action()) << c.name;
            continue;
        }
        EXPECT_EQ(failureOf(c.action), CosSyncService::tooLargeText()) << c.name;
    }
    // An error answer is read for its message, whatever size the object was listed with.
    server.enqueue(LocalCosResponse::error(404, QStringLiteral("NoSuchKey"), QString(300, QLatin1Char('m'))));
    // The message alone has 300 characters against a listed size of 100, yet the status is
    // reported and not the size.
    EXPECT_EQ(failureOf([&] { await(service->downloadBytes(CosSyncService::snapshotKey(), 100)); }),
        QStringLiteral("下载失败（HTTP 404）"));
}

TEST_F(CosLimitsTest, AListingWhoseMarkersNeverEndStops)
{
    auto service = limitedService();
    struct Case {
        const char* name;
        // The next marker the server names after a page asked with `marker`.
        std::function<QString(const QString& marker, int page)> next;
        int requests;
    };
    // The first request has no marker. With "same", the second answer repeats the marker just
    // used, giving 2 requests. In turn, the server names a, b and then a again, which is noticed
    // after 3. Fresh markers never repeat, so the limit of 20 pages ends that listing.
    const Case cases[] = {
        { "the marker it started from", [](const QString&, int) { return QStringLiteral("same"); }, 2 },
        { "two markers in turn",
            [](const QString& marker, int) {
                return marker == QStringLiteral("a") ? QStringLiteral("b") : QStringLiteral("a");
            },
            3 },
        { "a new marker every time", [](const QString&, int page) { return QStringLiteral("m%1").arg(page); },
            20 },
    };
    for (const Case& c : cases) {
        int pages = 0;
        // Requests accumulate in the server, so the count below holds for one case only after
        // clearing.
        server.clearRequests();
        server.setHandler([&](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
            // Bounded here too, so a client without limits fails this test instead of hanging it.
            if (++pages > 60)
                return LocalCosResponse::text(200, listingPage("<IsTruncated>false</IsTruncated>"));
            return LocalCosResponse::text(
                200, truncatedPage(c.next(request.params.value(QStringLiteral("marker")), pages)));
        });
        EXPECT_EQ(failureOf([&] { await(service->listObjects()); }), CosSyncService::endlessListingText())
            << c.name;
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    }
    // The last handler refers to loop variables that no longer exist, so it must not stay
    // installed.
    server.setHandler({});
}

} // namespace
