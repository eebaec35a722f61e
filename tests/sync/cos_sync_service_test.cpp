/*
 * Runs CosSyncService against the fixture's local server and compares what the caller receives
 * with what the server stored and recorded. Answers come from the objects the server holds, from
 * single answers queued ahead, or from a handler that can leave a request to the normal path.
 * Failures are collected as text through failureOf, while testConnection returns a flag and a
 * text. Recorded requests pile up over a test, so those that count them per case clear the record
 * first.
 */
#include "cos_fixture.h"

#include "core/clock.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace {

// The file closes when the function returns, so the bytes are on disk before the caller uploads
// the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Built in UTC, so expected times do not depend on the time zone of the machine.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// The default tail marks the listing as finished; a case about paging passes its own.
QString listingBody(const QByteArray& contents, const QByteArray& tail = "<IsTruncated>false</IsTruncated>")
{
    return QString::fromUtf8(
        "<?xml version=\"1.0\"?><ListBucketResult>" + tail + contents + "</ListBucketResult>");
}

} // namespace

using CosSyncServiceTest = CosFixture;

TEST_F(CosSyncServiceTest, KeysWithAwkwardCharactersUploadListDownloadAndDelete)
{
    auto service = makeService();
    QTemporaryDir dir;
    // The keys mix characters that need escaping in a URL or in XML, text outside ASCII, a double
    // slash that must not be collapsed and a trailing slash that must not be dropped.
    const QStringList keys = {
        QStringLiteral("morrowick/backups/Tom & Jerry/it's (1).db"),
        QStringLiteral("morrowick/backups/书房 电脑/备份 2024.db"),
        QStringLiteral("morrowick/backups/a+b=c;d,e/x~y!z*.db"),
        QStringLiteral("morrowick/backups/a//b.db"),
        QStringLiteral("morrowick/backups/folder/"),
    };
    for (int i = 0; i < keys.size(); ++i) {
        // The index goes into the content, so two keys that end up at the same object are noticed.
        const QByteArray bytes = "content " + QByteArray::number(i);
        await(service->uploadFile(writeFile(dir, QStringLiteral("f%1").arg(i), bytes), keys[i]));
        EXPECT_EQ(server.object(keys[i]), bytes) << keys[i].toStdString();
        EXPECT_EQ(server.requests().last().header("content-type"), "application/octet-stream");
    }

    QStringList listed;
    for (const CosObject& object : await(service->listObjects()))
        listed.append(object.key);
    // Both lists are sorted because the service orders by time, which is not what this test is
    // about.
    listed.sort();
    QStringList expected = keys;
    expected.sort();
    EXPECT_EQ(listed, expected);

    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ(await(service->downloadBytes(keys[i])), "content " + QByteArray::number(i));
    for (const QString& key : keys)
        await(service->deleteObject(key));
    EXPECT_TRUE(server.keys().isEmpty());

    // The signature covers the key, so a key encoded one way in the URL and another way for
    // signing would fail here.
    for (const LocalCosRequest& request : server.requests())
        EXPECT_TRUE(request.signatureValid)
            << request.method.toStdString() << " " << request.key.toStdString();
}

TEST_F(CosSyncServiceTest, ListingPagesByMarkerAndSortsNewestFirst)
{
    // Keys whose markers hold "/", "'", "(" and spaces; times run against key order.
    const qint64 base = 1700000000000;
    // 2500 objects at 1000 a page need three requests. The folder number cycles with i % 7, so
    // neighbours in time lie far apart in key order.
    for (int i = 0; i < 2500; ++i) {
        const QString key = QStringLiteral("morrowick/backups/dev's (%1)/b %2.db")
                                .arg(i % 7)
                                .arg(i, 4, 10, QLatin1Char('0'));
        server.putObject(key, QByteArray(i % 13, 'x'), at(base + qint64(i) * 1000));
    }
    // Lies outside the requested prefix; if it were listed, the count below would be 2501.
    server.putObject(QStringLiteral("other/outside.db"), "x", at(base));

    const QList<CosObject> objects = await(makeService()->listObjects());
    ASSERT_EQ(objects.size(), 2500);
    // The times are a full second apart, so the order must be strictly falling, with no ties.
    for (int i = 1; i < objects.size(); ++i)
        ASSERT_GT(
            objects[i - 1].lastModified->toMSecsSinceEpoch(), objects[i].lastModified->toMSecsSinceEpoch());
    // The newest object has i = 2499, which is 7 * 357, hence folder 0. Its size is 2499 % 13 = 3.
    EXPECT_EQ(objects.first().key, QStringLiteral("morrowick/backups/dev's (0)/b 2499.db"));
    EXPECT_EQ(objects.first().size, 2499 % 13);
    EXPECT_EQ(objects.first().lastModified, at(base + 2499000));
    // The right total could still hide one key repeated and another lost at a page border;
    // counting distinct keys rules that out.
    QSet<QString> distinct;
    for (const CosObject& object : objects)
        distinct.insert(object.key);
    EXPECT_EQ(distinct.size(), 2500);

    const QList<LocalCosRequest>& requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_FALSE(requests[0].params.contains(QStringLiteral("marker")));
    for (const LocalCosRequest& request : requests) {
        EXPECT_TRUE(request.signatureValid);
        EXPECT_EQ(request.params.value(QStringLiteral("prefix")), QStringLiteral("morrowick/"));
        EXPECT_EQ(request.params.value(QStringLiteral("max-keys")), QStringLiteral("1000"));
    }
    const QStringList sorted = server.keys();
    // The marker is the last key of the page before: index 999 after the first thousand and 1999
    // after the second. The outside key sorts after the prefix and does not shift these positions.
    EXPECT_EQ(requests[1].params.value(QStringLiteral("marker")), sorted[999]);
    EXPECT_EQ(requests[2].params.value(QStringLiteral("marker")), sorted[1999]);
}

TEST_F(CosSyncServiceTest, ListingTakesEntriesAsTheyComeAndStopsWithoutANextMarker)
{
    struct Case {
        const char* name;
        QString page;
        QStringList keys;
        int requests;
    };
    const QByteArray withoutKey
        = "<Contents><LastModified>2024-01-01T00:00:00.000Z</LastModified><Size>1</Size></Contents>";
    // Neither the time nor the size can be parsed. The entry is kept all the same, without a time
    // and with size 0.
    const QByteArray undated = "<Contents><Key>morrowick/undated</Key><LastModified>yesterday</"
                               "LastModified><Size>big</Size></Contents>";
    const QByteArray dated
        = "<Contents><Key>morrowick/a &amp; "
          "b</Key><LastModified>2024-01-01T00:00:00.000Z</LastModified><Size>7</Size></Contents>";
    // The undated entry stands first in its page and must come out last. In the two truncated
    // cases there is no usable marker, a single blank counting as none, so the listing ends after
    // one request instead of starting over.
    const Case cases[] = {
        { "entry without a key is skipped", listingBody(withoutKey + dated),
            { QStringLiteral("morrowick/a & b") }, 1 },
        { "unparseable time sorts last", listingBody(undated + dated),
            { QStringLiteral("morrowick/a & b"), QStringLiteral("morrowick/undated") }, 1 },
        { "truncated without a next marker", listingBody(dated, "<IsTruncated>true</IsTruncated>"),
            { QStringLiteral("morrowick/a & b") }, 1 },
        { "truncated with an empty next marker",
            listingBody(dated, "<IsTruncated>true</IsTruncated><NextMarker> </NextMarker>"),
            { QStringLiteral("morrowick/a & b") }, 1 },
        { "a 200 that is not XML lists nothing", QStringLiteral("<html>maintenance</html>"), {}, 1 },
    };
    for (const Case& c : cases) {
        server.clearRequests();
        // Queued as a raw 200 answer, so the page reaches the parser exactly as written, including
        // the one that is no listing.
        server.enqueue(LocalCosResponse { 200, "application/xml", c.page.toUtf8() });
        const QList<CosObject> objects = await(makeService()->listObjects());
        QStringList keys;
        for (const CosObject& object : objects)
            keys.append(object.key);
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
        for (const CosObject& object : objects) {
            if (object.key == QStringLiteral("morrowick/undated")) {
                EXPECT_FALSE(object.lastModified.has_value());
                EXPECT_EQ(object.size, 0);
            }
        }
    }
}

TEST_F(CosSyncServiceTest, FailedAnswersBecomeTheUsersMessages)
{
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("snapshot.db"), "db");
    // Longer than the excerpt a message may hold: the listing case expects 160 characters followed
    // by an ellipsis.
    const QByteArray plain400 = QByteArray(400, 'p');
    auto service = makeService();
    struct Case {
        const char* name;
        LocalCosResponse answer;
        std::function<void()> action;
        QString message;
    };
    // Listing failures pass on the server's own words. The other operations give only the status,
    // even where the answer has a message, such as "gone" for the missing download.
    const Case cases[] = {
        { "listing refused",
            LocalCosResponse::error(403, QStringLiteral("AccessDenied"), QStringLiteral("Access Denied.")),
            [&] { await(service->listObjects()); }, QStringLiteral("列举失败（HTTP 403）：Access Denied.") },
        { "listing broken", LocalCosResponse::text(500, plain400), [&] { await(service->listObjects()); },
            QStringLiteral("列举失败（HTTP 500）：") + QString(160, QLatin1Char('p')) + QStringLiteral("…") },
        { "download missing",
            LocalCosResponse::error(404, QStringLiteral("NoSuchKey"), QStringLiteral("gone")),
            [&] { await(service->downloadBytes(QStringLiteral("morrowick/x"))); },
            QStringLiteral("下载失败（HTTP 404）") },
        { "upload refused", LocalCosResponse::text(500, "oops"),
            [&] { await(service->uploadFile(file, CosSyncService::snapshotKey())); },
            QStringLiteral("上传失败（HTTP 500）") },
        { "delete refused",
            LocalCosResponse::error(403, QStringLiteral("AccessDenied"), QStringLiteral("no")),
            [&] { await(service->deleteObject(QStringLiteral("morrowick/x"))); },
            QStringLiteral("删除失败（HTTP 403）") },
        { "deletion log upload", LocalCosResponse::text(500, "oops"),
            [&] { await(service->uploadKillerFile(QStringLiteral("[]"))); },
            QStringLiteral("杀手文件上传失败（HTTP 500）") },
        { "deletion log download", LocalCosResponse::text(500, "oops"),
            [&] { await(service->downloadKillerFile()); }, QStringLiteral("下载杀手文件失败（HTTP 500）") },
    };
    for (const Case& c : cases) {
        // Only one answer is queued for each action. An upload that silently tried again would
        // reach the normal server and succeed, and the expected failure would be absent.
        server.enqueue(c.answer);
        const QString message = failureOf(c.action);
        EXPECT_EQ(message, c.message) << c.name;
        expectNothingSecretIn(message);
    }
}

TEST_F(CosSyncServiceTest, ASecondPageThatFailsDropsTheFirst)
{
    // 1200 objects spill over the page size of 1000, so a second request with a marker is needed.
    for (int i = 0; i < 1200; ++i)
        server.putObject(
            QStringLiteral("morrowick/backups/d/%1.db").arg(i, 4, 10, QLatin1Char('0')), "x", at(i));
    // Only requests with a marker are refused; nullopt leaves the first page to the server's
    // normal handling.
    server.setHandler([](const LocalCosRequest& request) -> std::optional<LocalCosResponse> {
        if (request.params.contains(QStringLiteral("marker")))
            return LocalCosResponse::error(
                403, QStringLiteral("AccessDenied"), QStringLiteral("Page two denied"));
        return std::nullopt;
    });
    // The caller gets the failure and not the first thousand objects, so a partial listing cannot
    // be mistaken for a complete one.
    EXPECT_EQ(failureOf([&] { await(makeService()->listObjects()); }),
        QStringLiteral("列举失败（HTTP 403）：Page two denied"));
}

TEST_F(CosSyncServiceTest, DeletionLogIsAbsentUntilWrittenAndEmptyAfterClearing)
{
    auto service = makeService();
    // A log that does not exist is an empty optional and no failure, unlike the HTTP 500 in the
    // table of failed answers.
    EXPECT_EQ(await(service->downloadKillerFile()), std::nullopt);

    // The id holds characters outside ASCII, so the comparison after the download also checks the
    // encoding both ways.
    const QString log = QStringLiteral("[{\"type\":\"conversation\",\"id\":\"会话-1\"}]");
    await(service->uploadKillerFile(log));
    EXPECT_EQ(server.requests().last().key, CosSyncService::killerFileKey());
    EXPECT_EQ(server.requests().last().header("content-type"), "application/json");
    EXPECT_EQ(await(service->downloadKillerFile()), log);

    await(service->clearKillerFile());
    // Clearing leaves an empty JSON array behind, which stays distinguishable from a log that was
    // never written.
    EXPECT_EQ(await(service->downloadKillerFile()), QStringLiteral("[]"));
}

TEST_F(CosSyncServiceTest, DeletingAMissingObjectSucceedsAsTheServiceSaysNoContent)
{
    await(makeService()->deleteObject(QStringLiteral("morrowick/never-there")));
    // A single DELETE is sent, with no request beforehand to ask whether the object exists.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().method, "DELETE");
    EXPECT_TRUE(server.requests().first().body.isEmpty());
}

TEST_F(CosSyncServiceTest, ConnectionTestReportsTheBucketsAnswer)
{
    auto service = makeService();
    EXPECT_EQ(
        await(service->testConnection()), std::make_pair(true, QStringLiteral("连接成功，bucket 可访问")));
    // Copied, because the next connection test adds to the server's record.
    const LocalCosRequest probe = server.requests().last();
    // An empty key means the request addresses the bucket itself. The probe is a listing limited
    // to one entry, so it stays small however full the bucket is.
    EXPECT_EQ(probe.key, QString());
    EXPECT_EQ(probe.params.value(QStringLiteral("prefix")), QStringLiteral("morrowick/"));
    EXPECT_EQ(probe.params.value(QStringLiteral("max-keys")), QStringLiteral("1"));

    server.enqueue(
        LocalCosResponse::error(403, QStringLiteral("AccessDenied"), QStringLiteral("Access Denied.")));
    EXPECT_EQ(await(service->testConnection()),
        std::make_pair(false, QStringLiteral("连接失败（HTTP 403）：Access Denied.")));
}

TEST_F(CosSyncServiceTest, TheServerRefusesAWrongKeyOrAnOutdatedSignature)
{
    // Only the server's key changes. The service keeps signing with the fixture's key, so the two
    // signatures no longer match.
    server.setCredentials(
        LocalCosServer::defaultSecretId(), QStringLiteral("anotherKey000000000000000000000"));
    const QString wrongKey = failureOf([&] { await(makeService()->listObjects()); });
    EXPECT_EQ(wrongKey, QStringLiteral("列举失败（HTTP 403）：The Signature you specified is invalid."));
    expectNothingSecretIn(wrongKey);

    // The right credentials are restored first, so the clock is the only thing left that can spoil
    // the signature.
    server.setCredentials(LocalCosServer::defaultSecretId(), LocalCosServer::defaultSecretKey());
    // Signed eleven minutes ago by the app's clock: the key time no longer covers the server's.
    Clock::setInstance(std::make_shared<ManualClock>(QDateTime::currentMSecsSinceEpoch() - 11 * 60 * 1000));
    // The service is built after the clock was set back. The refusal arrives as an ordinary 403
    // whose words are shown to the user.
    const auto [ok, message] = await(makeService()->testConnection());
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, QStringLiteral("连接失败（HTTP 403）：Request has expired"));
    // Covers the requests of both halves: the one signed with the wrong key and the one signed too
    // early.
    for (const LocalCosRequest& request : server.requests())
        EXPECT_FALSE(request.signatureValid);
}
