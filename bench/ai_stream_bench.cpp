// Streams long replies from the local AI server through the DeepSeek client and reports the
// throughput and the delay from the server writing an event to the reader receiving its piece.
//
// The server runs on a thread of its own, as a real service would, and writes at a fixed pace
// (an unpaced writer would only measure how fast a backlog builds up). Each pass streams 20,000
// events; passes differ in the body framing and the pace.

#include "ai/deepseek_provider.h"
#include "support/local_ai_server.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int eventCount = 20000;
constexpr int maxEventsPerWrite = 64;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Pass {
    const char* name;
    bool chunked;
    double eventsPerSecond;
};

struct Result {
    int chunks = 0;
    std::vector<qint64> delaysNs;
    QString error;
};

QCoro::Task<void> consume(AiChunkStream* stream, Result* result)
{
    try {
        while (std::optional<AiStreamChunk> chunk = co_await stream->next()) {
            const qint64 now = nowNs();
            // Each answer piece carries the server's write time.
            if (const auto* answer = std::get_if<AnswerChunk>(&*chunk))
                result->delaysNs.push_back(now - answer->text.toLongLong());
            ++result->chunks;
        }
    } catch (const std::exception& error) {
        result->error = QString::fromUtf8(error.what());
    }
}

LocalAiResponse pacedReply(const Pass& pass)
{
    const double rate = pass.eventsPerSecond;
    LocalAiResponse reply = LocalAiResponse::streamed([rate](std::shared_ptr<LocalAiStreamWriter> writer) {
        auto* timer = new QTimer;
        timer->setInterval(0);
        auto sent = std::make_shared<int>(0);
        const qint64 start = nowNs();
        QObject::connect(timer, &QTimer::timeout, [timer, writer, sent, start, rate] {
            const int due = std::min<qint64>(eventCount, qint64(double(nowNs() - start) / 1e9 * rate) + 1);
            QByteArray batch;
            for (int i = 0; i < maxEventsPerWrite && *sent < due; ++i, ++*sent)
                batch += LocalAiServer::event(
                    LocalAiServer::deltaEvent(std::nullopt, QString::number(nowNs())));
            if (*sent >= eventCount)
                batch += LocalAiServer::done();
            writer->write(batch);
            if (*sent >= eventCount || !writer->isOpen()) {
                writer->finish();
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    });
    reply.chunked = pass.chunked;
    return reply;
}

bool runPass(LocalAiServer& server, const Pass& pass)
{
    QMetaObject::invokeMethod(
        &server, [&] { server.enqueue(QStringLiteral("/chat/completions"), pacedReply(pass)); },
        Qt::BlockingQueuedConnection);
    DeepSeekProviderOptions options;
    options.baseUrl = server.baseUrl();
    DeepSeekProvider client(QStringLiteral("bench-key"), options);
    std::unique_ptr<AiChunkStream> stream
        = client.sendMessageStream({ AiMessage { QStringLiteral("user"), QStringLiteral("go"), {} } }, {});
    Result result;
    const qint64 started = nowNs();
    QCoro::waitFor(consume(stream.get(), &result));
    const double seconds = double(nowNs() - started) / 1e9;
    if (!result.error.isEmpty() || result.chunks != eventCount) {
        std::fprintf(stderr, "%s: stream failed after %d pieces: %s\n", pass.name, result.chunks,
            qPrintable(result.error));
        return false;
    }
    std::sort(result.delaysNs.begin(), result.delaysNs.end());
    const auto percentile = [&](double p) {
        return double(
                   result.delaysNs[std::min(result.delaysNs.size() - 1, size_t(p * result.delaysNs.size()))])
            / 1e6;
    };
    std::printf("%s (server pace %.0f events/s)\n", pass.name, pass.eventsPerSecond);
    std::printf("  events: %d in %.3f s, throughput %.0f events/s (target >= 50000)\n", result.chunks,
        seconds, result.chunks / seconds);
    std::printf("  write-to-reader delay: median %.3f ms (target < 1 ms), p90 %.3f ms, p99 %.3f ms\n",
        percentile(0.5), percentile(0.9), percentile(0.99));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QThread serverThread;
    serverThread.start();
    LocalAiServer server;
    server.moveToThread(&serverThread);
    bool listening = false;
    QMetaObject::invokeMethod(
        &server, [&] { listening = server.start(); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        std::fprintf(stderr, "cannot start the local server\n");
        return 1;
    }
    const Pass passes[] = {
        { "close-delimited body", false, 60000 },
        { "chunked body", true, 60000 },
        { "chunked body, lighter pace", true, 20000 },
    };
    bool ok = true;
    for (const Pass& pass : passes)
        ok = runPass(server, pass) && ok;
    QMetaObject::invokeMethod(
        &server, [&] { server.moveToThread(app.thread()); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return ok ? 0 : 1;
}
