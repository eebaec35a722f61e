/*
 * Drives the two chat clients into failures and checks which error comes out, and that its text
 * gives away no key, address or stray number. Typically a test sets up an answer on the local
 * server, for one request with enqueue() or for repeated ones with setStanding(), then sends a
 * message through one or both clients. Streams are read with collect(), which hands back the
 * pieces and the error together; plain calls are awaited, with requestErrorOf() or a catch taking
 * the failure. The later tests turn to limits: size caps, send time-outs and deadlines.
 */
#include "ai/ai_http_exchange.h"
#include "ai/ai_json_reading.h"
#include "ai/deepseek_provider.h"
#include "ai/generic_open_ai_compatible_provider.h"
#include "ai/sse_line_parser.h"
#include "stream_collector.h"
#include "support/local_ai_server.h"

#include <QDeadlineTimer>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

// Named, so its helpers may share names with those of the files it compiles in one batch with.
namespace ai_client_faults_test {

namespace {

const QString key = QStringLiteral("sk-leak-canary-7f3a");

QList<AiMessage> oneUserMessage(const QString& text = QStringLiteral("hi"))
{
    return { AiMessage { QStringLiteral("user"), text, {} } };
}

// Both clients, built for one base URL.
struct Clients {
    std::unique_ptr<DeepSeekProvider> deepSeek;
    std::unique_ptr<GenericOpenAiCompatibleProvider> generic;
};

// `timeoutScale` multiplies the clients' time limits, so a test can wait out a limit of minutes in
// a fraction of a second: at 0.002, 180 s becomes 360 ms.
Clients clientsFor(const QString& baseUrl, double timeoutScale = 1.0)
{
    DeepSeekProviderOptions deepSeekOptions;
    deepSeekOptions.baseUrl = baseUrl;
    const AiTimeouts timeouts { .scale = timeoutScale };
    return { std::make_unique<DeepSeekProvider>(key, deepSeekOptions, timeouts),
        std::make_unique<GenericOpenAiCompatibleProvider>(key, baseUrl, QStringLiteral("m"),
            QStringLiteral("服务"), GenericOpenAiCompatibleProviderOptions {}, timeouts) };
}

QString textOf(const std::exception_ptr& error)
{
    // `error` must not be null, since rethrowing a null exception_ptr is undefined. A check such
    // as EXPECT_FALSE(error) << textOf(error) keeps to this, because gtest evaluates the message
    // only when the check fails. The types with a text() of their own are caught before
    // std::exception, which would yield what() alone.
    try {
        std::rethrow_exception(error);
    } catch (const AiRequestError& e) {
        return e.text() + QLatin1Char('\n') + QString::fromUtf8(e.what());
    } catch (const AiClientError& e) {
        return e.text() + QLatin1Char('\n') + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// The text of a failure holds no digit but those of its real status, no key and no address.
void expectCleanText(const QString& text, const QString& port, std::optional<int> status = std::nullopt)
{
    // Just the exact phrase with the expected status is cut out before the search for digits. With
    // status 401, "status code of 401" passes, while a 401 elsewhere in the text, a byte count or
    // a port still fails.
    QString rest = text;
    if (status)
        rest.remove(QStringLiteral("status code of %1").arg(*status));
    EXPECT_FALSE(rest.contains(QRegularExpression(QStringLiteral("[0-9]")))) << text.toStdString();
    EXPECT_FALSE(text.contains(key)) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("127.0.0.1"))) << text.toStdString();
    // An empty port means there is none to look for; contains() is true for an empty string, so
    // the check would fail.
    if (!port.isEmpty()) {
        EXPECT_FALSE(text.contains(port)) << text.toStdString();
    }
}

class AiClientFaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    LocalAiServer server;
};

} // namespace

TEST_F(AiClientFaultsTest, ABaseUrlWithoutSchemeFailsInsteadOfAnsweringNothing)
{
    // Bait: a base URL that was wrongly repaired into a working one would reach this answer and be
    // counted by the server, which must have seen no request at the end.
    server.setStanding(QStringLiteral("/chat/completions"),
        LocalAiResponse::events(
            { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("x"))) } }));
    const QString port = QString::number(server.port());
    // These fail for different reasons: the first has no scheme, the second parses with localhost
    // as its scheme and the port as part of the path, and the third has a scheme that Qt's network
    // stack can open but that is not HTTP.
    for (const QString& base : { QStringLiteral("api.example.com/v1"),
             QStringLiteral("localhost:") + port + QStringLiteral("/v1"), QStringLiteral("file:///tmp") }) {
        Clients clients = clientsFor(base);
        for (AiProvider* client : { static_cast<AiProvider*>(clients.deepSeek.get()),
                 static_cast<AiProvider*>(clients.generic.get()) }) {
            auto stream = client->sendMessageStream(oneUserMessage(), {});
            const CollectedStream result = collect(*stream);
            ASSERT_TRUE(result.error) << base.toStdString();
            const auto error = result.requestError();
            ASSERT_TRUE(error) << textOf(result.error).toStdString();
            EXPECT_EQ(error->kind, AiRequestError::Kind::ConnectionError);
            EXPECT_FALSE(error->text().toLower().contains(QStringLiteral("socketexception")));
            expectCleanText(error->text(), QString());
            EXPECT_TRUE(requestErrorOf(client->sendMessage(oneUserMessage()))) << base.toStdString();
        }
        EXPECT_TRUE(await(clients.generic->fetchModels()).isEmpty());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AiClientFaultsTest, NoAnswerOrANonHttpAnswerReadsAsAClosedConnection)
{
    LocalAiResponse silent;
    silent.closeWithoutAnswer = true;
    LocalAiResponse notHttp;
    // The digits here are useful: if the failure quoted the peer's bytes, expectCleanText() would
    // find them.
    notHttp.raw = QByteArray("SSH-2.0-OpenSSH_9.2\r\n");
    LocalAiResponse garbage;
    garbage.raw = QByteArray("hello there\r\n\r\n");
    Clients clients = clientsFor(server.baseUrl());
    const QString port = QString::number(server.port());
    for (const LocalAiResponse& answer : { silent, notHttp, garbage }) {
        for (AiProvider* client : { static_cast<AiProvider*>(clients.deepSeek.get()),
                 static_cast<AiProvider*>(clients.generic.get()) }) {
            // Standing: Qt sends a request once more when the connection closes before any answer.
            server.setStanding(QStringLiteral("/chat/completions"), answer);
            auto stream = client->sendMessageStream(oneUserMessage(), {});
            const CollectedStream result = collect(*stream);
            const auto error = result.requestError();
            ASSERT_TRUE(error) << textOf(result.error).toStdString();
            EXPECT_EQ(error->kind, AiRequestError::Kind::ConnectionError);
            const QString text = error->text();
            EXPECT_TRUE(text.toLower().contains(QStringLiteral("connection closed"))) << text.toStdString();
            EXPECT_FALSE(text.toLower().contains(QStringLiteral("socketexception"))) << text.toStdString();
            expectCleanText(text, port);
        }
    }
}

TEST_F(AiClientFaultsTest, EveryQtNetworkErrorGetsACauseWithoutNumbers)
{
    // Taken from Qt's meta-object, so the loop covers the codes of the Qt version built against,
    // with no list to maintain here.
    const QMetaEnum errors = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    const QStringList lookupWords
        = { QStringLiteral("socketexception"), QStringLiteral("failed host lookup") };
    for (int i = 0; i < errors.keyCount(); ++i) {
        const auto code = QNetworkReply::NetworkError(errors.value(i));
        if (code == QNetworkReply::NoError)
            continue;
        for (bool headerReceived : { false, true }) {
            const AiRequestError error = AiHttpExchange::transportFailure(code, headerReceived);
            const QString text = error.text();
            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[0-9]"))))
                << errors.key(i) << ": " << text.toStdString();
            EXPECT_NE(error.kind, AiRequestError::Kind::BadResponse) << errors.key(i);
            // Only a failed lookup, a refused connection and an unreachable network speak of sockets.
            const bool socketLevel = code == QNetworkReply::HostNotFoundError
                || code == QNetworkReply::ConnectionRefusedError
                || code == QNetworkReply::NetworkSessionFailedError
                || code == QNetworkReply::TemporaryNetworkFailureError;
            if (!socketLevel) {
                EXPECT_FALSE(text.toLower().contains(QStringLiteral("socketexception"))) << errors.key(i);
            }
        }
    }
    EXPECT_TRUE(AiHttpExchange::transportFailure(QNetworkReply::HostNotFoundError, false)
                    .text()
                    .contains(QStringLiteral("Failed host lookup")));
}

TEST_F(AiClientFaultsTest, NumbersBeyondTheDoubleRangeAreParseErrors)
{
    // 1e999 is well-formed JSON but past the largest double, about 1.8e308, so the event is
    // rejected as a whole: its text 坏 must not slip through.
    const QByteArray huge = R"(data: {"choices":[{"delta":{"content":"坏"}}],"usage":{"n":1e999}})"
                            "\n\n";
    const QByteArray good
        = LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("好")));
    Clients clients = clientsFor(server.baseUrl());

    // Lenient: the event is skipped and reading goes on.
    server.enqueue(QStringLiteral("/chat/completions"), LocalAiResponse::events({ { huge }, { good } }));
    auto lenient = clients.generic->sendMessageStream(oneUserMessage(), {});
    const CollectedStream skipped = collect(*lenient);
    EXPECT_FALSE(skipped.error) << textOf(skipped.error).toStdString();
    EXPECT_EQ(skipped.answer(), QStringLiteral("好"));

    // Strict: a format error of our own kind.
    server.enqueue(QStringLiteral("/chat/completions"), LocalAiResponse::events({ { good }, { huge } }));
    // The order is reversed from the lenient case: the good event comes first, showing that pieces
    // read before the format error are still delivered.
    auto strict = clients.deepSeek->sendMessageStream(oneUserMessage(), {});
    const CollectedStream failed = collect(*strict);
    EXPECT_EQ(failed.answer(), QStringLiteral("好"));
    ASSERT_TRUE(failed.clientError()) << textOf(failed.error).toStdString();
    EXPECT_EQ(failed.clientError()->kind(), AiClientError::Kind::Format);

    // An error body holding one keeps its status, with the body as text.
    const QByteArray body = R"({"error":{"message":"quota"},"limit":1e999})";
    for (AiProvider* client : { static_cast<AiProvider*>(clients.deepSeek.get()),
             static_cast<AiProvider*>(clients.generic.get()) }) {
        server.enqueue(
            QStringLiteral("/chat/completions"), LocalAiResponse::text(body, 429, "application/json"));
        const auto error = requestErrorOf(client->sendMessage(oneUserMessage()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode, 429);
        // The body cannot be parsed either, so it is kept as one JSON string holding the raw text
        // rather than as an object.
        EXPECT_EQ(error->body, Json(QString::fromUtf8(body)));
    }
    // A reply holding one is unreadable, not a crash.
    server.enqueue(QStringLiteral("/chat/completions"),
        LocalAiResponse::text(R"({"choices":[],"n":-1e999})", 200, "application/json"));
    EXPECT_THROW(await(clients.deepSeek->sendMessage(oneUserMessage())), AiClientError);
}

TEST_F(AiClientFaultsTest, FormatErrorsCarryNoByteOffsets)
{
    // A broken event far into the body: the parser's offset would be a three-digit number.
    const QString padding(450, QLatin1Char('x'));
    // The outer brace is never closed, so the parser gives up after the 450 padding characters; an
    // offset copied from its message would put digits into the text.
    const QByteArray broken
        = "data: {\"choices\":[{\"delta\":{\"content\":\"" + padding.toUtf8() + "\"}}]\n\n";
    Clients clients = clientsFor(server.baseUrl());
    const QString port = QString::number(server.port());
    server.enqueue(QStringLiteral("/chat/completions"), LocalAiResponse::events({ { broken } }));
    auto stream = clients.deepSeek->sendMessageStream(oneUserMessage(), {});
    const CollectedStream result = collect(*stream);
    ASSERT_TRUE(result.clientError());
    expectCleanText(result.clientError()->text(), port);

    // Three ways to be unreadable: JSON cut off before its closing brackets, a choice that is a
    // number instead of an object, and content that is a number instead of a string. The 5 and the
    // 401 would show up if a message quoted the value.
    const QByteArray replies[] = {
        "{\"choices\":[{\"message\":{\"content\":\"" + padding.toUtf8() + "\"}}",
        R"({"choices":[5]})",
        R"({"choices":[{"message":{"content":401}}]})",
    };
    for (const QByteArray& reply : replies) {
        for (AiProvider* client : { static_cast<AiProvider*>(clients.deepSeek.get()),
                 static_cast<AiProvider*>(clients.generic.get()) }) {
            server.enqueue(
                QStringLiteral("/chat/completions"), LocalAiResponse::text(reply, 200, "application/json"));
            try {
                await(client->sendMessage(oneUserMessage()));
                // Reached only when the call returned normally. ADD_FAILURE() is not fatal, so the
                // remaining replies are still tried.
                ADD_FAILURE() << "the reply must not be read: " << reply.toStdString();
            } catch (const AiClientError& error) {
                expectCleanText(error.text(), port);
            }
        }
    }
    server.enqueue(QStringLiteral("/models"),
        LocalAiResponse::text("{\"data\":[" + padding.toUtf8(), 200, "application/json"));
    try {
        await(clients.deepSeek->fetchModels());
        ADD_FAILURE() << "a broken model list must fail";
    } catch (const AiClientError& error) {
        expectCleanText(error.text(), port);
    }
}

TEST_F(AiClientFaultsTest, EveryErrorKindKeepsTheKeyAndAddressOut)
{
    // Shrinks the 180 s chat limit to 360 ms, so the 3000 ms header delay of the first case runs
    // into it and the test need not wait long.
    Clients clients = clientsFor(server.baseUrl(), 0.002);
    const QString port = QString::number(server.port());
    struct Case {
        const char* name;
        std::function<LocalAiResponse()> answer;
        std::optional<int> status;
    };
    // The rows end at different stages: no header in time, a stream cut inside an event, a
    // connection closed unanswered, `choices` as an object instead of an array, and an error
    // status. The last body repeats the key, and the message must not pick it up.
    const Case cases[] = {
        { "time-out",
            [] {
                LocalAiResponse late = LocalAiResponse::json(LocalAiServer::completion(QStringLiteral("迟")));
                late.headerDelayMs = 3000;
                return late;
            },
            std::nullopt },
        { "dropped",
            [] {
                return LocalAiResponse::events({ { "data: {\"cho", 20 } }, true);
            },
            std::nullopt },
        { "no answer",
            [] {
                LocalAiResponse none;
                none.closeWithoutAnswer = true;
                return none;
            },
            std::nullopt },
        { "format", [] { return LocalAiResponse::events({ { "data: {\"choices\":{}}\n\n" } }); },
            std::nullopt },
        { "status", [] { return LocalAiResponse::text("key sk-leak-canary-7f3a is wrong", 401); }, 401 },
    };
    for (const Case& c : cases) {
        for (AiProvider* client : { static_cast<AiProvider*>(clients.deepSeek.get()),
                 static_cast<AiProvider*>(clients.generic.get()) }) {
            server.setStanding(QStringLiteral("/chat/completions"), c.answer());
            auto stream = client->sendMessageStream(oneUserMessage(), {});
            const CollectedStream result = collect(*stream);
            ASSERT_TRUE(result.error) << c.name;
            // A body the service sent is its own text; only our own words are checked.
            if (auto error = result.requestError())
                expectCleanText(error->text(), port, c.status);
            else
                expectCleanText(textOf(result.error), port, c.status);
        }
    }
    // The same through a failed connection to a port nobody listens on.
    QTcpServer closed;
    // Port 0 lets the system choose a free port. It has to be read before close(), as serverPort()
    // gives 0 afterwards; once closed, connecting to it is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    Clients offline = clientsFor(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    const auto refused = requestErrorOf(offline.generic->sendMessage(oneUserMessage()));
    ASSERT_TRUE(refused);
    expectCleanText(refused->text(), QString::number(closedPort));
}

// An error answer is read for its message: only its head, however long the service goes on,
// streamed or not.
TEST_F(AiClientFaultsTest, AnErrorAnswerIsReadForItsHeadOnly)
{
    Clients clients = clientsFor(server.baseUrl());
    // 8 << 20 makes the message 8 MiB long, so the closing quote and braces lie far beyond the
    // head that is read.
    const QByteArray body = "{\"error\":{\"message\":\"" + QByteArray(8 << 20, 'm') + "\"}}";
    for (AiProvider* client : { static_cast<AiProvider*>(clients.deepSeek.get()),
             static_cast<AiProvider*>(clients.generic.get()) }) {
        for (const bool streamed : { false, true }) {
            SCOPED_TRACE(streamed ? "streamed" : "not streamed");
            server.setStanding(
                QStringLiteral("/chat/completions"), LocalAiResponse::text(body, 500, "application/json"));
            std::optional<AiRequestError> error;
            if (streamed) {
                auto stream = client->sendMessageStream(oneUserMessage(), {});
                error = collect(*stream).requestError();
            } else {
                error = requestErrorOf(client->sendMessage(oneUserMessage()));
            }
            ASSERT_TRUE(error);
            EXPECT_EQ(error->statusCode, 500);
            ASSERT_TRUE(error->body);
            const QString text = aijson::toText(*error->body);
            // Two bounds: a useful part of the message must survive, and the cap counts UTF-8
            // bytes, not the UTF-16 units of QString::size().
            EXPECT_GT(text.size(), 1000);
            EXPECT_LE(text.toUtf8().size(), AiRequestError::kMaxBodyBytes);
        }
    }
}

TEST_F(AiClientFaultsTest, ASendTimeOutOfAChatRequestIsReportedWithoutALength)
{
    // A peer whose tiny receive buffer fills and is never read: the request body backs up.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Set on the listener before listen(), so that the incoming connection inherits it; changing
    // it afterwards would come too late to keep the window small from the start.
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Zero-initialised, which leaves the port 0: bind() picks a free one, and getsockname() reads
    // it back in network byte order.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // accept() is never called. The kernel completes the handshake from the backlog on its own, so
    // the client connects and starts sending to a peer that reads nothing.
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);

    // 180 s -> 360 ms, the limit while a chat request is sent too
    GenericOpenAiCompatibleProvider client(key, QStringLiteral("http://127.0.0.1:%1").arg(port),
        QStringLiteral("m"), QStringLiteral("服务"), {}, AiTimeouts { .scale = 0.002 });
    // 16 MiB, more than the socket buffers on both sides take in, so writing stalls and the send
    // limit, not the wait for an answer, ends the request.
    const QString big(16 * 1024 * 1024, QLatin1Char('a'));
    auto stream = client.sendMessageStream(oneUserMessage(big), {});
    const auto error = collect(*stream).requestError();
    ::close(listener);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, AiRequestError::Kind::SendTimeout) << error->text().toStdString();
    EXPECT_TRUE(error->text().contains(QStringLiteral("send timeout")));
    expectCleanText(error->text(), QString::number(port));
}

TEST_F(AiClientFaultsTest, OffsetsBeyondTheIntegerRangeCountAsAbsent)
{
    // Offsets are read from both shapes, nested in url_citation and flat. 1e300 and -1e300 lie
    // outside a 64-bit integer; 18446744073709551615 is 2^64 - 1, which fits an unsigned one but
    // is past the signed maximum of 9223372036854775807. 12.9 is in range and is truncated to 12.
    const QList<AiCitation> citations = DeepSeekProvider::parseAnnotations(
        Json::parse(R"([{"url_citation":{"title":"t","url":"u","start_index":1e300,"end_index":-1e300}},)"
                    R"({"title":"a","url":"b","start_index":18446744073709551615,"end_index":12.9}])"));
    ASSERT_EQ(citations.size(), 2);
    EXPECT_EQ(citations[0].startIndex, std::nullopt);
    EXPECT_EQ(citations[0].endIndex, std::nullopt);
    EXPECT_EQ(citations[1].startIndex, std::nullopt);
    EXPECT_EQ(citations[1].endIndex, 12);
    // 9.3e18 is just above 2^63, about 9.22e18, so fromJson() is held to the same limit as
    // parseAnnotations().
    const AiCitation stored
        = AiCitation::fromJson(Json::parse(R"({"title":"t","url":"u","start_index":9.3e18})"));
    EXPECT_EQ(stored.startIndex, std::nullopt);
}

// What the service sends is held only up to its cap: a reply longer than any reply, or a streamed
// event longer than any event, ends the request as a format error instead of being read on.
TEST_F(AiClientFaultsTest, AReplyOrAnEventPastItsCapIsNotReadOn)
{
    Clients clients = clientsFor(server.baseUrl());
    // These texts are 1024 characters over their caps by themselves, so the JSON around them does
    // not matter. Being ASCII, one character is one byte.
    const QString longText(int(AiHttpClient::kMaxReplyBytes) + 1024, QLatin1Char('x'));
    const QString longEvent(int(SseLineParser::kMaxLineBytes) + 1024, QLatin1Char('x'));
    for (AiProvider* client : { static_cast<AiProvider*>(clients.deepSeek.get()),
             static_cast<AiProvider*>(clients.generic.get()) }) {
        for (const bool streamed : { false, true }) {
            SCOPED_TRACE(streamed ? "streamed" : "not streamed");
            // The short 前 ahead of the long event must still be delivered, and the closing event
            // after it must not turn the ending into a normal one.
            server.setStanding(QStringLiteral("/chat/completions"),
                streamed ? LocalAiResponse::events(
                    { { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, QStringLiteral("前"))) },
                        { LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, longEvent)) },
                        { LocalAiServer::done() } })
                         : LocalAiResponse::json(LocalAiServer::completion(longText)));
            // Stays null when the call succeeds, which the assertion below reports before textOf()
            // would rethrow it.
            std::exception_ptr error;
            if (streamed) {
                auto stream = client->sendMessageStream(oneUserMessage(), {});
                const CollectedStream collected = collect(*stream);
                EXPECT_EQ(collected.answer(), QStringLiteral("前"));
                error = collected.error;
            } else {
                try {
                    await(client->sendMessage(oneUserMessage()));
                } catch (...) {
                    error = std::current_exception();
                }
            }
            ASSERT_TRUE(error);
            const QString text = textOf(error);
            EXPECT_TRUE(text.contains(QStringLiteral("FormatException"))) << text.left(300).toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("longer than any"))) << text.left(300).toStdString();
        }
    }
}

// Long replies and events under their caps are read whole and in their order, however they mix
// with short ones.
TEST_F(AiClientFaultsTest, LongRepliesAndEventsAreReadWholeInTheirOrder)
{
    Clients clients = clientsFor(server.baseUrl());
    QList<LocalAiResponse::Step> steps;
    QString expected;
    for (int i = 0; i < 40; ++i) {
        // Every fifth piece is long: i = 4 gives 204,804 copies of U+4E04, three bytes each in
        // UTF-8, so about 614 kB. Length and character both depend on i, so a lost, doubled or
        // swapped long piece changes the joined text and the comparison with `expected` finds it.
        const QString piece = i % 5 == 4 ? QString(200 * 1024 + i, QChar(0x4E00 + i)) : QString::number(i);
        expected += piece;
        steps.append({ LocalAiServer::event(LocalAiServer::deltaEvent(std::nullopt, piece)) });
    }
    steps.append({ LocalAiServer::done() });
    // 3,145,728 characters of three UTF-8 bytes make a 9 MiB reply, with multi-byte characters
    // that network reads may split.
    const QString longAnswer(3 * 1024 * 1024, QChar(0x6587));
    for (AiProvider* client : { static_cast<AiProvider*>(clients.deepSeek.get()),
             static_cast<AiProvider*>(clients.generic.get()) }) {
        server.setStanding(QStringLiteral("/chat/completions"), LocalAiResponse::events(steps));
        auto stream = client->sendMessageStream(oneUserMessage(), {});
        const CollectedStream collected = collect(*stream);
        ASSERT_FALSE(collected.error) << textOf(collected.error).left(300).toStdString();
        EXPECT_EQ(collected.answer(), expected);

        server.setStanding(QStringLiteral("/chat/completions"),
            LocalAiResponse::json(LocalAiServer::completion(longAnswer)));
        const AiResponse response = await(client->sendMessage(oneUserMessage()));
        EXPECT_EQ(response.content, longAnswer);
    }
}

// testConnection() yields a text when the test failed and nothing when it passed; "passed" matches
// neither wording the table below looks for, so a pass there counts as a failure.
QCoro::Task<QString> connectionTestText(DeepSeekProvider* client)
{
    auto testing = client->testConnection();
    const std::optional<QString> text = co_await std::move(testing);
    co_return text.value_or(QStringLiteral("passed"));
}

QCoro::Task<QString> modelCount(GenericOpenAiCompatibleProvider* client)
{
    auto listing = client->fetchModels();
    const QStringList ids = co_await std::move(listing);
    co_return QStringLiteral("%1 models").arg(ids.size());
}

// A service under load keeps a connection alive with a blank now and then and never answers:
// every non-streamed exchange ends by its deadline as a time-out all the same (what the caller
// asked for comes first when it is sooner); a streamed reply keeps only its inactivity limit,
// since its user stops it.
TEST_F(AiClientFaultsTest, ATricklingServiceHoldsNoNonStreamedCallPastItsDeadline)
{
    // Raised when a trickling connection ends, so the test can tell a call that closed its
    // connection from one that merely stopped waiting.
    int letGo = 0;
    for (const char* path : { "/chat/completions", "/models", "/user/balance", "/files" })
        server.setStanding(
            QString::fromLatin1(path), LocalAiResponse::trickle(&server, 25, [&letGo] { ++letGo; }));
    // Inactivity limits of 75 ms to 0.9 s, deadlines of 0.2 to 3.9 s.
    Clients clients = clientsFor(server.baseUrl(), 0.005);
    // Has to stay in scope until the upload row has run, as the file is removed with the object;
    // flush() puts the bytes on disk for a reader that opens it by name.
    QTemporaryFile attachment;
    ASSERT_TRUE(attachment.open());
    attachment.write("a file sent along with a message");
    attachment.flush();
    // Turns a task of whatever result type into a text, so the calls fit one table. The lambda
    // captures nothing and the task moves into the coroutine's frame, where it lasts across
    // suspensions. Other exception types pass through to the awaiting coroutine.
    const auto failureOf = [](auto task) -> QCoro::Task<QString> {
        try {
            co_await std::move(task);
        } catch (const AiRequestError& error) {
            co_return error.text();
        }
        co_return QStringLiteral("no failure");
    };
    struct Row {
        const char* name;
        std::function<QCoro::Task<QString>()> call;
    };
    const std::vector<Row> rows {
        { "DeepSeek chat", [&] { return failureOf(clients.deepSeek->sendMessage(oneUserMessage())); } },
        { "compatible chat", [&] { return failureOf(clients.generic->sendMessage(oneUserMessage())); } },
        { "a chat whose caller must end sooner",
            [&] {
                AiRequestOptions soon;
                // Started when the row runs, not when the table is built, so the rows before it do
                // not use up the 200 ms.
                soon.deadline = QDeadlineTimer(200);
                return failureOf(clients.deepSeek->sendMessage(oneUserMessage(), soon));
            } },
        { "DeepSeek model list", [&] { return failureOf(clients.deepSeek->fetchModels()); } },
        { "DeepSeek upload", [&] { return failureOf(clients.deepSeek->uploadFile(attachment.fileName())); } },
        { "DeepSeek balance", [&] { return failureOf(clients.deepSeek->fetchBalance()); } },
        { "DeepSeek connection test", [&] { return connectionTestText(clients.deepSeek.get()); } },
        { "compatible model list", [&] { return modelCount(clients.generic.get()); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // letGo keeps counting across rows, so each row compares with its own starting value. The
        // later check waits, as the server may notice the closed connection after the caller has
        // its outcome.
        const int before = letGo;
        std::optional<QString> outcome;
        // The function and the result pointer are passed as parameters, which are copied into the
        // coroutine frame. Captures would live in the temporary lambda, which is gone at the end
        // of this statement while the coroutine may still be suspended.
        auto running = [](std::function<QCoro::Task<QString>()> call,
                           std::optional<QString>* into) -> QCoro::Task<void> {
            auto calling = call();
            *into = co_await std::move(calling);
        }(row.call, &outcome);
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(30)));
        // This client answers a failed listing with an empty list, so its time-out carries no
        // words to search for.
        if (QLatin1String(row.name) == QLatin1String("compatible model list"))
            EXPECT_EQ(*outcome, QStringLiteral("0 models"));
        else
            EXPECT_TRUE(
                outcome->contains(QStringLiteral("time limit")) || outcome->contains(QStringLiteral("超时")))
                << outcome->toStdString();
        // The connection was let go, not left trickling.
        EXPECT_TRUE(waitUntil([&] { return letGo > before; }));
    }

    // A streamed reply is still open well past every deadline above, until its user stops it.
    auto stream = clients.deepSeek->sendMessageStream(oneUserMessage(), {});
    CollectedStream collected;
    bool ended = false;
    auto reading = [](AiChunkStream* source, CollectedStream* out, bool* done) -> QCoro::Task<void> {
        auto collecting = collectInto(source, out);
        co_await std::move(collecting);
        *done = true;
    }(stream.get(), &collected, &ended);
    // The blanks keep renewing the inactivity limit, so the stream stays open while they come;
    // RequestCancelled below shows that cancel(), not a time-out, ended it.
    pumpEvents(std::chrono::seconds(3));
    EXPECT_FALSE(ended);
    stream->cancel();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    ASSERT_TRUE(collected.requestError());
    EXPECT_EQ(collected.requestError()->kind, AiRequestError::Kind::RequestCancelled);
}

} // namespace ai_client_faults_test
