// Curates 2,000 stored memories of one conversation with the local AI server answering every
// call at once (it echoes the texts it was given, so every memory is rewritten), and reports the
// time spent in our own code per memory: the whole run minus the time spent waiting on the model.

#include "ai/ai_provider.h"
#include "ai/memory_curator.h"
#include "core/database.h"
#include "data/store/sqlite_important_memory_store.h"
#include "support/local_ai_server.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

#include "ai/generic_open_ai_compatible_provider.h"

namespace {

// Also the divisor of the time per memory and the count that decides the exit code.
constexpr int kMemories = 2000;

// A steady clock does not jump when the system time is changed, so differences between two
// readings are usable as durations.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts the time spent waiting on the model.
class TimedProvider : public AiProvider {
public:
    explicit TimedProvider(std::shared_ptr<AiProvider> inner)
        : m_inner(std::move(inner))
    {
    }
    QString displayName() const override { return m_inner->displayName(); }
    // Adds the span from the start of the call until its answer is back. Spans are summed, so the
    // subtraction in runBench is meaningful for calls that follow one another; overlapping ones
    // would be counted twice. If the inner call throws, neither counter changes.
    QCoro::Task<AiResponse> sendMessage(QList<AiMessage> messages, AiRequestOptions options) override
    {
        const qint64 start = nowNs();
        auto asking = m_inner->sendMessage(std::move(messages), std::move(options));
        AiResponse response = co_await std::move(asking);
        waitedNs += nowNs() - start;
        ++calls;
        co_return response;
    }
    // Passed on without a clock, as are uploads below: time spent in either would count as our
    // own.
    std::unique_ptr<AiChunkStream> sendMessageStream(
        QList<AiMessage> messages, AiRequestOptions options) override
    {
        return m_inner->sendMessageStream(std::move(messages), std::move(options));
    }
    QCoro::Task<UploadedFile> uploadFile(QString path) override
    {
        return m_inner->uploadFile(std::move(path));
    }

    // Nanoseconds, read by runBench once the curation has finished.
    qint64 waitedNs = 0;
    int calls = 0;

private:
    std::shared_ptr<AiProvider> m_inner;
};

// {"memories": [...]} with the texts listed after the prompt's last heading.
std::optional<LocalAiResponse> echo(const LocalAiRequest& request)
{
    const Json body = request.json();
    // The prompt is the content of the last message in the request. The at() calls throw if the
    // request has another shape.
    const QString prompt
        = QString::fromStdString(body.at("messages").back().at("content").get<std::string>());
    // Skipping to the heading keeps lines starting with "- " in the instructions before it out of
    // the answer.
    const qsizetype from = prompt.indexOf(QStringLiteral("待整理条目：\n"));
    Json list = Json::array();
    for (const QString& line : prompt.mid(from).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("- ")))
            list.push_back(line.mid(2));
    Json answer = Json::object();
    answer["memories"] = list;
    return LocalAiResponse::json(LocalAiServer::completion(QString::fromStdString(answer.dump())));
}

QCoro::Task<int> runBench()
{
    QTemporaryDir dir;
    auto opening = Database::open(dir.filePath(QStringLiteral("bench.db")));
    std::shared_ptr<Database> db = co_await std::move(opening);
    auto openingStore = SqliteImportantMemoryStore::open(db, QStringLiteral("dev-bench"));
    std::shared_ptr<SqliteImportantMemoryStore> store = co_await std::move(openingStore);
    const QString conversation = QStringLiteral("conv-bench");
    for (int i = 0; i < kMemories; ++i) {
        // The number in each text makes all 2,000 different. Importance runs from 0.5 to 0.99 and
        // repeats every 50 memories.
        auto storing = store->insertOrMerge(ImportantMemory::create(conversation, QStringLiteral("dev-bench"),
            QStringLiteral("用户的第%1条记忆：喜欢在周末去公园散步").arg(i), { QStringLiteral("tag") },
            0.5 + double(i % 50) / 100.0));
        co_await std::move(storing);
    }

    LocalAiServer server;
    server.setHandler(echo);
    if (!server.start()) {
        std::fprintf(stderr, "server did not start\n");
        co_return 1;
    }
    // Held by its own type and not as an AiProvider, because waitedNs is read from it after the
    // run. The wrapped provider makes its requests to the local server's address.
    auto provider = std::make_shared<TimedProvider>(
        std::make_shared<GenericOpenAiCompatibleProvider>(QStringLiteral("sk-bench"),
            server.baseUrl() + QStringLiteral("/"), QStringLiteral("bench"), QStringLiteral("bench")));

    MemoryCurator curator(provider, store);
    // The clock starts after the memories are stored and the server is up, so neither is part of
    // the total.
    const qint64 start = nowNs();
    auto curating = curator.curate({}, conversation, QStringLiteral("dev-bench"), 40, 0.5);
    const CuratorOutcome outcome = co_await std::move(curating);
    const qint64 total = nowNs() - start;

    // For example, a run of 3 s with 1 s of waiting leaves 2,000 ms, or 1 ms for each of the 2,000
    // memories.
    const double ownMsPerMemory = double(total - provider->waitedNs) / 1e6 / kMemories;
    std::printf("curation model calls: %d calls\n", outcome.modelCalls);
    std::printf("curation total time: %.1f ms\n", double(total) / 1e6);
    std::printf("curation own time per memory: %.4f ms\n", ownMsPerMemory);
    // Success requires that the curator found every stored memory; with fewer, the time per memory
    // would be divided by the wrong count.
    co_return outcome.memoriesBefore == kMemories ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int code = 1;
    // Starts the work from inside the event loop. Were it to finish before exec() began, the
    // quit() would have no effect and the loop would go on running.
    QTimer::singleShot(0, [&] {
        // The lambda captures nothing and takes the pointer as a parameter: parameters are copied
        // into the coroutine's frame, while captures would vanish with the temporary lambda at the
        // first suspension. The pointer stays valid because main waits in exec().
        [](int* result) -> QCoro::Task<void> {
            auto running = runBench();
            *result = co_await std::move(running);
            // Comes after the result is written, so main returns the final code.
            QCoreApplication::quit();
        }(&code);
    });
    app.exec();
    return code;
}
