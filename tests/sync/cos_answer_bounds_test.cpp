// Every kind of answer the COS client reads, crafted to make it hold more than it should: each
// is refused in the user's words or held to its bound. Deadlines and byte caps of bodies are in
// cos_sync_service_limits_test.cpp.

#include "cos_fixture.h"

#include "data/deletion_log/killer_file.h"
#include "support/qt_printers.h"

#include <QTemporaryDir>

#include <functional>

namespace {

using namespace std::chrono_literals;

// `inner` goes in as it stands, neither escaped nor checked, so a row can hand over malformed or
// hostile XML and have it reach the client unchanged.
QByteArray bucketPage(const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>b</Name>" + inner
        + "</ListBucketResult>";
}

// The key and size are not escaped either: a caller that passes "&amp;" sends a reference for the
// client to decode. The timestamp is fixed, since these rows turn on the key, the size or the
// number of entries.
QByteArray entry(const QByteArray& key, const QByteArray& size = "1")
{
    return "<Contents><Key>" + key + "</Key><LastModified>2024-05-01T08:00:00.000Z</LastModified><Size>"
        + size + "</Size></Contents>";
}

// `count` small entries named by `prefix` and their number.
QByteArray entries(int count, const QByteArray& prefix)
{
    // With a ten-byte prefix such as "morrowick/" plus one letter, an entry is at most 113 bytes,
    // so 1000 of them come to roughly 113 KB. That fits the 256 KiB page of boundedService(),
    // which leaves the count as the thing under test.
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += entry(prefix + QByteArray::number(i));
    return out;
}

// IsTruncated is false, which tells the client that the listing ends here. The rows that must
// provoke a further request build their page with bucketPage() and a NextMarker instead.
QByteArray lastPage(const QByteArray& contents)
{
    return bucketPage("<IsTruncated>false</IsTruncated>" + contents);
}

LocalCosResponse page(const QByteArray& body)
{
    // Everything but the body keeps the defaults of LocalCosResponse; rows that need another
    // status, headers or no announced length change the returned value.
    LocalCosResponse response;
    response.body = body;
    return response;
}

// A zlib stream ("deflate" as HTTP names it) of `bytes`.
QByteArray deflated(const QByteArray& bytes)
{
    // qCompress puts a four-byte length of its own before the zlib stream. HTTP knows nothing of
    // it, so it is dropped; left in, the body would not unpack and the row would fail for the
    // wrong reason.
    return qCompress(bytes, 9).mid(4);
}

class CosAnswerBoundsTest : public CosFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the rest adds a small file that the upload row can
        // send.
        CosFixture::SetUp();
        file = dir.filePath(QStringLiteral("upload.db"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The write is buffered and reaches the disk when `out` is destroyed at the end of SetUp,
        // before a test body opens the file by its path.
        out.write("db");
    }

    // Builds a client with caps small enough that bodies of a few hundred kilobytes, or of a few
    // once unpacked, cross them. The caps differ from each other, so rows can tell them apart: 200
    // bytes for a snapshot listed at 100 stay far below `objectBytes`, and the refusal must come
    // from the listed size.
    std::shared_ptr<CosSyncService> boundedService()
    {
        auto service = makeService();
        CosSyncService::Limits limits;
        limits.listingPageBytes = 256 * 1024;
        limits.deletionLogBytes = 4096;
        limits.objectBytes = 8192;
        // Kept well above the three pages that the row on total objects needs, so that row ends at
        // `listingObjects` and not here.
        limits.listingPages = 20;
        limits.listingObjects = 2500;
        service->setLimits(limits);
        // The endless head is ended by this wait, so it also sets how long that row takes.
        service->setResponseTimeout(1s);
        return service;
    }

    // The directory and the file in it are removed when the fixture is destroyed, so each test
    // starts with its own.
    QTemporaryDir dir;
    QString file;
};

TEST_F(CosAnswerBoundsTest, EveryKindOfAnswerIsHeldToItsBound)
{
    auto service = boundedService();
    QList<CosObject> listed;
    // The actions store their result in locals of the test, captured by reference, and the checks
    // read it from there. A failing action throws from await() before it assigns.
    auto list = [&] { listed = await(service->listObjects()); };
    QByteArray downloaded;
    // Longer than the 160 characters shown to the user, and not ASCII, so the cut has to count
    // characters and not UTF-8 bytes.
    const QString longMessage(5000, QChar(u'错'));
    // One byte short of the longest key: 10 bytes of prefix and maxKeyBytes - 11 of "k" make
    // maxKeyBytes - 1. Adding "k" lands exactly on the bound, adding "kk" goes one past it.
    const QByteArray longKey = "morrowick/" + QByteArray(CosSyncService::maxKeyBytes - 11, 'k');

    // One row: what the server answers, what the client is asked to do, and how it must end.
    // `failure` selects the branch in the loop below, so a row with a failure text never runs its
    // `check`.
    struct Case {
        const char* name;
        // The answer to the n-th request (from 1) of the row.
        std::function<LocalCosResponse(const LocalCosRequest&, int)> answer;
        std::function<void()> action;
        // The failure expected; empty when the action succeeds.
        QString failure;
        // An exact number, not a ceiling: a client that retried, or went on to the next page after
        // a refusal, would fail the row.
        int requests;
        // Checked after an action that succeeded.
        std::function<void()> check = [] {};
    };
    const Case cases[] = {
        // Listing pages: entries, keys, markers, sizes, text.
        { "a page of the max-keys it asked for",
            [](const LocalCosRequest&, int) { return page(lastPage(entries(1000, "morrowick/e"))); }, list,
            {}, 1, [&] { EXPECT_EQ(listed.size(), 1000); } },
        { "a page of one entry more than it asked for",
            [](const LocalCosRequest&, int) { return page(lastPage(entries(1001, "morrowick/e"))); }, list,
            CosSyncService::tooManyObjectsText(), 1 },
        { "a page of entries without keys, one more than asked for",
            [](const LocalCosRequest&, int) {
                // At 21 bytes each these make about 21 KB, so the byte cap is not what refuses
                // them. Entries have to be counted as they are met, not as objects that turned out
                // usable.
                return page(lastPage(QByteArray("<Contents></Contents>").repeated(1001)));
            },
            list, CosSyncService::tooManyObjectsText(), 1 },
        { "pages that add up past the objects of a listing",
            [](const LocalCosRequest&, int n) {
                // Marker and keys change with `n`, so no page repeats another. The total runs
                // 1000, 2000, 3000 and passes the limit of 2500 on the third request.
                return page(bucketPage("<IsTruncated>true</IsTruncated><NextMarker>m" + QByteArray::number(n)
                    + "</NextMarker>" + entries(1000, "morrowick/p" + QByteArray::number(n) + "-")));
            },
            list, CosSyncService::tooManyObjectsText(), 3 },
        { "a key longer than the service gives",
            [&](const LocalCosRequest&, int) { return page(lastPage(entry(longKey + "kk"))); }, list,
            CosSyncService::keyTooLongText(), 1 },
        { "a key as long as the service gives",
            [&](const LocalCosRequest&, int) { return page(lastPage(entry(longKey + "k"))); }, list, {}, 1,
            [&] { EXPECT_EQ(listed.value(0).key.toUtf8(), longKey + "k"); } },
        { "a marker longer than any key",
            [&](const LocalCosRequest&, int) {
                // The page is truncated and its one entry is fine, so the marker alone is at
                // fault. It must be refused before it is sent back, hence a single request.
                return page(bucketPage("<IsTruncated>true</IsTruncated><NextMarker>" + longKey + "kk"
                    + "</NextMarker>" + entry("morrowick/a")));
            },
            list, CosSyncService::keyTooLongText(), 1 },
        { "sizes no object has",
            [](const LocalCosRequest&, int) {
                // A negative size, one too big for 64 bits and one just past maxListedSize are all
                // read as 0, while maxListedSize itself is kept. A bad size does not drop the
                // object or fail the listing.
                return page(
                    lastPage(entry("morrowick/neg", "-5") + entry("morrowick/huge", "99999999999999999999")
                        + entry("morrowick/over", QByteArray::number(CosSyncService::maxListedSize + 1))
                        + entry("morrowick/top", QByteArray::number(CosSyncService::maxListedSize))));
            },
            list, {}, 1,
            [&] {
                QMap<QString, qint64> sizes;
                for (const CosObject& object : listed)
                    sizes.insert(object.key, object.size);
                EXPECT_EQ(sizes,
                    (QMap<QString, qint64> { { "morrowick/neg", 0 }, { "morrowick/huge", 0 },
                        { "morrowick/over", 0 }, { "morrowick/top", CosSyncService::maxListedSize } }));
            } },
        { "entities decoded once, none defined, elements not nested",
            [](const LocalCosRequest&, int) {
                // "&amp;lt;" must become "&lt;" and not "<", which a second decoding would give.
                // The entity declared in the DOCTYPE and the reference to character 0 stay as
                // written, while "&#x41;" becomes "A". The two stray opening tags must not hide
                // the entry after them or add one.
                return page(
                    "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY e \"&e;&e;&e;&e;\">]><ListBucketResult>"
                    "<IsTruncated>false</IsTruncated>"
                    + entry("morrowick/a&amp;lt;&e;&#0;&#x41;") + "<Contents><Contents>"
                    + entry("morrowick/n") + "</ListBucketResult>");
            },
            list, {}, 1,
            [&] {
                QStringList keys;
                for (const CosObject& object : listed)
                    keys << object.key;
                // Sorted so that the comparison does not depend on the order in which the client
                // returns the objects.
                keys.sort();
                EXPECT_EQ(keys, (QStringList { "morrowick/a&lt;&e;&#0;A", "morrowick/n" }));
            } },
        { "a page without a length, over its bytes",
            [](const LocalCosRequest&, int) {
                // The body is 300 KiB against a cap of 256 KiB. With no length announced, the
                // client cannot refuse from the headers and has to count the bytes as they arrive.
                LocalCosResponse response = page(lastPage(QByteArray(300 * 1024, ' ')));
                response.announceLength = false;
                return response;
            },
            list, CosSyncService::tooLargeText(), 1 },
        { "a page packed small that unpacks past its bytes",
            [](const LocalCosRequest&, int) {
                // 8 MiB of spaces pack into roughly 8 KB, far below the cap on the wire, so the
                // bound has to apply to the unpacked bytes.
                LocalCosResponse response = page(deflated(lastPage(QByteArray(8 << 20, ' '))));
                response.headers = { "Content-Encoding: deflate" };
                return response;
            },
            list, CosSyncService::tooLargeText(), 1 },
        // The HTTP client of this Qt takes a head of any size: it ends with the wait for the
        // answer to begin.
        { "a head that never ends",
            [](const LocalCosRequest&, int) {
                LocalCosResponse response;
                response.endlessHead = true;
                return response;
            },
            list, QStringLiteral("COS 服务没有及时响应（请求超时），请检查网络后重试"), 1 },
        { "a refusal with a message of any length",
            [&](const LocalCosRequest&, int) {
                return LocalCosResponse::error(403, QStringLiteral("AccessDenied"), longMessage);
            },
            list, QStringLiteral("列举失败（HTTP 403）：") + longMessage.left(160) + QStringLiteral("…"), 1 },
        { "a redirect elsewhere",
            [](const LocalCosRequest&, int) {
                // The body is empty, so the failure text ends right after its colon. That the 301
                // itself is reported shows that the client did not follow the Location header.
                LocalCosResponse response = page({});
                response.status = 301;
                response.headers = { "Location: https://127.0.0.1:1/" };
                return response;
            },
            list, QStringLiteral("列举失败（HTTP 301）："), 1 },
        // Objects: the snapshot, backups and the deletion log.
        { "an object packed small that unpacks past its cap",
            [](const LocalCosRequest&, int) {
                // A megabyte of one letter packs into about 1 KB, below the 8192 bytes allowed for
                // an object. It passes the cap only once unpacked.
                LocalCosResponse response = LocalCosResponse::text(200, deflated(QByteArray(1 << 20, 'o')));
                response.headers = { "Content-Encoding: deflate" };
                return response;
            },
            [&] { downloaded = await(service->downloadBytes(QStringLiteral("morrowick/backups/d/x.db"))); },
            CosSyncService::tooLargeText(), 1 },
        { "a deletion log packed small that unpacks past its cap",
            [](const LocalCosRequest&, int) {
                // The same packing, against the 4096 bytes allowed for the deletion log, which is
                // read through its own call.
                LocalCosResponse response = LocalCosResponse::text(200, deflated(QByteArray(1 << 20, '[')));
                response.headers = { "Content-Encoding: deflate" };
                return response;
            },
            [&] { await(service->downloadKillerFile()); }, CosSyncService::tooLargeText(), 1 },
        { "a snapshot without a length, longer than listed",
            [](const LocalCosRequest&, int) {
                // 200 bytes come back for a download that was told to expect 100.
                LocalCosResponse response = LocalCosResponse::text(200, QByteArray(200, 's'));
                response.announceLength = false;
                return response;
            },
            [&] { downloaded = await(service->downloadBytes(CosSyncService::snapshotKey(), 100)); },
            CosSyncService::tooLargeText(), 1 },
        // Answers read for their status alone.
        { "an upload answered at length",
            [](const LocalCosRequest&, int) {
                // The status says the upload worked, yet the action must still fail: an answer
                // past its bound is refused whatever its status, even where nothing in its body is
                // used.
                return LocalCosResponse::text(200, QByteArray(300 * 1024, 'u'));
            },
            [&] { await(service->uploadFile(file, QStringLiteral("morrowick/u.db"))); },
            CosSyncService::tooLargeText(), 1 },
        { "a delete answered at length",
            [](const LocalCosRequest&, int) {
                LocalCosResponse response = LocalCosResponse::text(200, QByteArray(300 * 1024, 'd'));
                response.announceLength = false;
                return response;
            },
            [&] { await(service->deleteObject(QStringLiteral("morrowick/u.db"))); },
            CosSyncService::tooLargeText(), 1 },
        { "a deletion log upload answered at length",
            [](const LocalCosRequest&, int) {
                return LocalCosResponse::text(200, QByteArray(300 * 1024, 'k'));
            },
            [&] { await(service->uploadKillerFile(QStringLiteral("[]"))); }, CosSyncService::tooLargeText(),
            1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again for each row, because answers that depend on `n` expect the first request
        // of their row to be 1.
        int count = 0;
        server.clearRequests();
        server.setHandler([&](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
            // Bounded here too, so a client without bounds fails the row instead of hanging it.
            if (++count > 60)
                return page(lastPage({}));
            // `count` was already raised by the test above, so the first request passes 1.
            return c.answer(request, count);
        });
        // Without this, a row that lists nothing could pass its check on the objects of the row
        // before.
        listed.clear();
        if (c.failure.isEmpty()) {
            EXPECT_NO_THROW(c.action());
            c.check();
        } else {
            // The whole text is compared, so a refusal for another reason does not pass as the
            // expected one.
            const QString message = failureOf(c.action);
            EXPECT_EQ(message, c.failure);
            expectNothingSecretIn(message);
        }
        EXPECT_EQ(server.requests().size(), c.requests);
    }
    // The handler holds references to `count` and `c`, which ended with the loop. It is removed
    // here so that a late request cannot reach them.
    server.setHandler({});
}

// What a device writes is read with the bounds the app runs with, and little more.
TEST_F(CosAnswerBoundsTest, TheRealBoundsTakeWhatADeviceWritesAndLittleMore)
{
    // No setLimits() here: the test is about the defaults, which have to agree with the constants
    // of KillerFile.
    auto service = makeService();
    // A deletion log is at most this long, whichever device wrote it; every reader takes more.
    const QByteArray savedLog = "[" + QByteArray(KillerFile::kHardMaxBytes - 2, ' ') + "]";
    server.enqueue(LocalCosResponse::text(200, savedLog));
    // The log is plain ASCII, so the decoded text has as many characters as the body has bytes,
    // and equal sizes show that nothing was cut. A missing log would count as size 0 and fail.
    EXPECT_EQ(await(service->downloadKillerFile()).value_or(QString()).size(), savedLog.size());
    // One byte past the incoming bound is enough for a refusal.
    server.enqueue(LocalCosResponse::text(200, QByteArray(KillerFile::kIncomingMaxBytes + 1, ' ')));
    EXPECT_EQ(failureOf([&] { await(service->downloadKillerFile()); }), CosSyncService::tooLargeText());
}

// A listing asks for pages of the size it holds them to; the connection test for one object.
TEST_F(CosAnswerBoundsTest, AListingAsksForTheEntriesItAccepts)
{
    auto service = makeService();
    await(service->listObjects());
    // An ASSERT, because front() on the next line needs at least one request to be there.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().front().params.value(QStringLiteral("max-keys")),
        QString::number(CosSyncService::listPageSize));
    // The numbers are written out so that a change of either constant shows up here and is not
    // carried along silently by the comparison above.
    EXPECT_EQ(CosSyncService::listPageSize, 1000);
    EXPECT_EQ(CosSyncService::Limits().listingObjects, 100000);
    // Drops the listing's request, so that front() below is the one made by the connection test.
    server.clearRequests();
    EXPECT_TRUE(await(service->testConnection()).first);
    EXPECT_EQ(server.requests().front().params.value(QStringLiteral("max-keys")), QStringLiteral("1"));
}

} // namespace

namespace cos_answer_texts_test {

// `message` is not escaped, so a run of bare "&" reaches the client just as the row wrote it.
QByteArray errorBody(const QByteArray& message)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>" + message
        + "</Message></Error>";
}

// Takes the time as well, unlike entry(), so a row can make any of the three fields oversized or
// unreadable.
QByteArray keyEntry(const QByteArray& key, const QByteArray& time, const QByteArray& size)
{
    return "<Contents><Key>" + key + "</Key><LastModified>" + time + "</LastModified><Size>" + size
        + "</Size></Contents>";
}

} // namespace cos_answer_texts_test

// Every text of an answer, at its cap and far over it: a text that names an object is refused
// past the longest the service gives, one shown to the user is cut, and either is read before
// it is decoded. A field of nothing but "&" once took a minute a megabyte; how long each such
// page takes to read is cos_answer_bench's figure, not this test's.
TEST_F(CosAnswerBoundsTest, EveryTextOfAnAnswerIsHeldToItsCapBeforeItIsDecoded)
{
    using namespace cos_answer_texts_test;
    // The default limits apply, since these bodies run up to 8 MiB and would be refused for their
    // size under boundedService().
    auto service = makeService();
    QList<CosObject> listed;
    auto list = [&] { listed = await(service->listObjects()); };
    std::pair<bool, QString> tested;
    auto test = [&] { tested = await(service->testConnection()); };
    const QByteArray ampersands(1 << 20, '&');
    // Decodes to exactly maxKeyBytes, 10 of prefix and one "&" per reference, but takes five bytes
    // per reference in the page. A check of the raw length against maxKeyBytes would wrongly
    // refuse it.
    const QByteArray longest = "morrowick/" + QByteArray("&amp;").repeated(CosSyncService::maxKeyBytes - 10);
    const QString cutAmpersands = QString(160, QLatin1Char('&')) + QStringLiteral("…");

    struct Case {
        const char* name;
        // A ready answer is enough here, as each action is expected to make a single request.
        LocalCosResponse answer;
        std::function<void()> action;
        // The failure expected; empty when the action succeeds.
        QString failure;
        std::function<void()> check = [] {};
    };
    // Sizes are chosen so that the text's own cap decides. The page that is one key stops 400
    // bytes short of 8 MiB, and its surrounding XML takes about 200, so the page still fits and
    // the key is what gets refused. A message of exactly 160 characters is shown whole, without
    // the "…" that marks a cut.
    const Case cases[] = {
        { "a key at its length, every character a reference",
            page(lastPage(keyEntry(longest, "2024-05-01T08:00:00Z", "1"))), list, {},
            [&] {
                ASSERT_EQ(listed.size(), 1);
                EXPECT_EQ(
                    listed[0].key.toUtf8(), "morrowick/" + QByteArray(CosSyncService::maxKeyBytes - 10, '&'));
            } },
        { "a key of a megabyte of \"&\"", page(lastPage(keyEntry(ampersands, "x", "1"))), list,
            CosSyncService::keyTooLongText() },
        { "a key of a megabyte of references",
            page(lastPage(keyEntry(QByteArray("&amp;").repeated(1 << 18), "x", "1"))), list,
            CosSyncService::keyTooLongText() },
        { "the whole page one key of \"&\"",
            page(lastPage(keyEntry(QByteArray((8 << 20) - 400, '&'), "x", "1"))), list,
            CosSyncService::keyTooLongText() },
        { "a marker of a megabyte of \"&\"",
            page(bucketPage("<IsTruncated>true</IsTruncated><NextMarker>" + ampersands + "</NextMarker>"
                + entry("morrowick/a"))),
            list, CosSyncService::keyTooLongText() },
        { "a time and a size of a megabyte",
            page(lastPage(keyEntry("morrowick/t", QByteArray(1 << 20, '2'), QByteArray(1 << 20, '9')))), list,
            {},
            [&] {
                // Time and size do not name the object, so unreadable ones cost it those values
                // alone: it stays in the listing with no time and a size of 0.
                ASSERT_EQ(listed.size(), 1);
                EXPECT_FALSE(listed[0].lastModified);
                EXPECT_EQ(listed[0].size, 0);
            } },
        { "a message at its length", LocalCosResponse::text(403, errorBody(QByteArray(160, 'm'))), list,
            QStringLiteral("列举失败（HTTP 403）：") + QString(160, QLatin1Char('m')) },
        { "a message of a megabyte of \"&\"", LocalCosResponse::text(403, errorBody(ampersands)), list,
            QStringLiteral("列举失败（HTTP 403）：") + cutAmpersands },
        { "a message of a megabyte of references",
            LocalCosResponse::text(403, errorBody(QByteArray("&amp;").repeated(1 << 18))), list,
            QStringLiteral("列举失败（HTTP 403）：") + cutAmpersands },
        { "a plain error body of the page's cap", LocalCosResponse::text(500, QByteArray((8 << 20) - 1, '&')),
            list, QStringLiteral("列举失败（HTTP 500）：") + cutAmpersands },
        { "the connection test's message of a megabyte of \"&\"",
            LocalCosResponse::text(403, errorBody(ampersands)), test, {},
            [&] {
                // testConnection() reports a refusal in its result and does not throw, so this row
                // leaves `failure` empty and looks for the cut message here.
                EXPECT_FALSE(tested.first);
                EXPECT_EQ(tested.second, QStringLiteral("连接失败（HTTP 403）：") + cutAmpersands);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Queued after the reset and before the action, so the row's one request gets this answer.
        server.enqueue(c.answer);
        listed.clear();
        if (c.failure.isEmpty()) {
            EXPECT_NO_THROW(c.action());
            c.check();
        } else {
            EXPECT_EQ(failureOf(c.action), c.failure);
        }
        // This holds for the 403 and 500 rows too: an error answer must not lead to a second
        // attempt.
        EXPECT_EQ(server.requests().size(), 1);
    }
}
