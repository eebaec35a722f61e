// Streams long replies from the local AI server through the DeepSeek client and reports the
// throughput and the delay the client adds: from the server writing an event to the reader
// receiving its piece (loopback transit included, so the figure is an upper bound).
//
// The server runs on a thread of its own, as a real service would. Unpaced passes write as fast
// as they can and give the throughput (their delays only measure a growing backlog); paced passes
// write at a fixed rate over a chunked body and give the delays. The exit code is 1 when a pass
// fails or a delay target is missed.

#include "ai/ai_chunk_stream.h"
#include "ai/ai_stream_chunk.h"
#include "ai/deepseek_provider.h"
#include "support/local_ai_server.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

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
    // 0: unpaced.
    double eventsPerSecond;
    int eventCount;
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
    const int count = pass.eventCount;
    LocalAiResponse reply
        = LocalAiResponse::streamed([rate, count](std::shared_ptr<LocalAiStreamWriter> writer) {
              auto* timer = new QTimer;
              timer->setTimerType(Qt::PreciseTimer);
              // A paced writer ticks every millisecond and writes what is due, each event stamped as it
              // is written; only the unpaced writer spins, so the server thread takes no core it need not.
              timer->setInterval(rate > 0 ? 1 : 0);
              auto sent = std::make_shared<int>(0);
              const qint64 start = nowNs();
              QObject::connect(timer, &QTimer::timeout, [timer, writer, sent, start, rate, count] {
                  const int due = rate > 0
                      ? int(std::min<qint64>(count, qint64(double(nowNs() - start) / 1e9 * rate) + 1))
                      : count;
                  QByteArray batch;
                  for (int i = 0; i < maxEventsPerWrite && *sent < due; ++i, ++*sent)
                      batch += LocalAiServer::event(
                          LocalAiServer::deltaEvent(std::nullopt, QString::number(nowNs())));
                  if (*sent >= count)
                      batch += LocalAiServer::done();
                  writer->write(batch);
                  if (*sent >= count || !writer->isOpen()) {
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

struct Figures {
    double seconds = 0;
    double p50 = 0;
    double p99 = 0;
};

std::optional<Figures> runPass(LocalAiServer& server, const Pass& pass)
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
    Figures figures;
    figures.seconds = double(nowNs() - started) / 1e9;
    if (!result.error.isEmpty() || result.chunks != pass.eventCount) {
        std::fprintf(stderr, "%s: stream failed after %d pieces: %s\n", pass.name, result.chunks,
            qPrintable(result.error));
        return std::nullopt;
    }
    std::sort(result.delaysNs.begin(), result.delaysNs.end());
    const auto percentile = [&](double p) {
        return double(
                   result.delaysNs[std::min(result.delaysNs.size() - 1, size_t(p * result.delaysNs.size()))])
            / 1e6;
    };
    figures.p50 = percentile(0.5);
    figures.p99 = percentile(0.99);
    return figures;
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
    bool ok = true;

    const Pass unpaced[] = {
        { "close-delimited", false, 0, 20000 },
        { "chunked", true, 0, 20000 },
    };
    for (const Pass& pass : unpaced) {
        const std::optional<Figures> figures = runPass(server, pass);
        if (!figures) {
            ok = false;
            continue;
        }
        std::printf(
            "stream throughput unpaced %s: %.0f events/s\n", pass.name, pass.eventCount / figures->seconds);
    }

    struct Paced {
        Pass pass;
        const char* rateName;
        // Targets in milliseconds; 0: none.
        double p50Target;
        double p99Target;
    };
    const Paced paced[] = {
        { { "chunked", true, 1000, 5000 }, "1000/s", 0, 2 },
        { { "chunked", true, 10000, 20000 }, "10000/s", 1, 0 },
    };
    for (const Paced& run : paced) {
        const std::optional<Figures> figures = runPass(server, run.pass);
        if (!figures) {
            ok = false;
            continue;
        }
        std::printf("stream added delay p50 at %s: %.3f ms\n", run.rateName, figures->p50);
        std::printf("stream added delay p99 at %s: %.3f ms\n", run.rateName, figures->p99);
        if (run.p50Target > 0 && figures->p50 >= run.p50Target) {
            std::fprintf(stderr, "missed: p50 at %s is %.3f ms, target < %.0f ms\n", run.rateName,
                figures->p50, run.p50Target);
            ok = false;
        }
        if (run.p99Target > 0 && figures->p99 >= run.p99Target) {
            std::fprintf(stderr, "missed: p99 at %s is %.3f ms, target < %.0f ms\n", run.rateName,
                figures->p99, run.p99Target);
            ok = false;
        }
    }

    QMetaObject::invokeMethod(
        &server, [&] { server.moveToThread(app.thread()); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return ok ? 0 : 1;
}
