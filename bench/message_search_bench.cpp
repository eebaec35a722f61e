// Message search on a realistic volume: 100,000 messages in 1,000 conversations (store open, as
// after start-up). Times a query from typing to the first result card shown by the results view.
#include "base/di/provider_container.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "features/chat/ui/search/search_results_view.h"
#include "providers/store_providers.h"
#include "support/bench_database.h"
#include "ui/animations.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Fills a temporary database with 100,000 messages, then builds a fresh SearchResultsView five
// times and times each from its construction to a finished repaint. The view gets its data through
// the provider container, whose message and conversation stores are read beforehand, so that no
// run pays for opening them. The median of the five times is the reported figure. One direct store
// query is timed last, which shows how much of the view's time is the search itself.
constexpr int kConversations = 1000;
constexpr int kMessages = 100000;
constexpr int kRuns = 5;

const QStringList& words()
{
    static const QStringList list = QString::fromUtf8(
        "天气 会议 报告 旅行 咖啡 代码 数据库 模型 记忆 压缩 同步 设备 apple river window "
        "garden rocket silver planet coffee summer winter pencil market")
                                        .split(QLatin1Char(' '));
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useTemporaryHome(home);
    QApplication app(argc, argv);
    // With animations on, their running time could end up in the measured figure.
    ui::Animations::setEnabled(false);

    const std::shared_ptr<Database> db = bench::openSeededDatabase(
        QDir(home.path()).filePath(QStringLiteral("bench.db")), [](SqlExecutor& sql) {
            bench::insertConversations(sql, kConversations, QStringLiteral("第 %1 个会话"));
            static const QString body = QString::fromUtf8("这是一条用于测量的消息，内容长度接近普通的聊天回复"
                                                          "。The quick brown fox jumps over the lazy dog, "
                                                          "and then explains at some length why it did so. ");
            for (int i = 0; i < kMessages; ++i) {
                ChatMessage::Fields f;
                f.id = QStringLiteral("msg-%1").arg(i, 7, 10, QLatin1Char('0'));
                f.conversationId = QStringLiteral("conv-%1").arg(i % kConversations);
                f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
                // The two words step through the 24 entries at different rates, so a search word
                // can turn up in either place. Message 4242 takes entry 4242 % 24 = 18, "planet",
                // then 606 % 24 = 6, "数据库", and ends in "#4242".
                f.content = body + words().at(i % words().size()) + QLatin1Char(' ')
                    + words().at((i / 7) % words().size()) + QStringLiteral(" #%1").arg(i);
                f.createdAt = QDateTime::fromMSecsSinceEpoch(bench::seedBaseMs + qint64(i) * 1000, Qt::UTC);
                f.updatedAt = f.createdAt;
                f.deviceId = QString::fromLatin1(bench::deviceId);
                f.versionVector = VectorClock().tick(f.deviceId);
                sql.insert(QStringLiteral("chat_messages"), ChatMessage(std::move(f)).toRow());
            }
        });

    KillerFileStore log;
    auto container = bench::makeContainer(db, &log);
    // The stores are open, as after start-up.
    QCoro::waitFor(container->readAsync(messageStoreProvider));
    QCoro::waitFor(container->readAsync(conversationStoreProvider));

    QWidget window;
    window.resize(280, 720);
    window.show();
    // Five runs over four queries, so the last run repeats "planet". The text "#4242" occurs in
    // message 4242 and, as a prefix, in 42420 to 42429: eleven messages.
    const QStringList queries { QStringLiteral("planet"), QStringLiteral("咖啡"), QStringLiteral("#4242"),
        QStringLiteral("rocket") };
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const QString query = queries[run % queries.size()];
        QElapsedTimer timer;
        timer.start();
        auto* view = new SearchResultsView(container.get(), query, {}, &window);
        view->setGeometry(window.rect());
        view->show();
        bench::pump([&] { return !view->isLoading(); }, 1);
        // repaint() draws at once instead of queueing a paint event, so drawing the results falls
        // inside the measured time.
        view->repaint();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf(
                "%s: %.1f ms, %d groups\n", qPrintable(query), times.back(), int(view->groups().size()));
        // Deleted after the time is taken. The window is its parent and would otherwise keep each
        // old view on screen beneath the next.
        delete view;
    }
    // The store's part alone, for comparison.
    {
        auto store = QCoro::waitFor(container->readAsync(messageStoreProvider));
        QElapsedTimer timer;
        timer.start();
        const QList<ChatMessage> found
            = QCoro::waitFor(store->searchAcrossConversations(QStringLiteral("planet")));
        std::printf(
            "store query: %.1f ms (%d found)\n", double(timer.nsecsElapsed()) / 1e6, int(found.size()));
    }
    std::sort(times.begin(), times.end());
    // Index 5 / 2 = 2 of the sorted times is the median, so a single slow run, such as a cold
    // first one, does not move the figure.
    std::printf("search 100000 messages: %.1f ms\n", times[times.size() / 2]);
    return 0;
}
