// Message search on a realistic volume: 100,000 messages in 1,000 conversations (store open, as
// after start-up). Times a query from typing to the first result card shown by the results view.
#include "core/app_database.h"
#include "core/di/provider_container.h"
#include "core/local_identity.h"
#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "data/store/store_schema.h"
#include "features/chat/store_providers.h"
#include "features/chat/ui/search/search_results_view.h"
#include "features/settings/data/settings_providers.h"
#include "sync/killer_file_store.h"
#include "ui/animations.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kConversations = 1000;
constexpr int kMessages = 100000;
constexpr int kRuns = 5;

void pump(const std::function<bool()>& done)
{
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("MORROWICK_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    ui::Animations::setEnabled(false);

    std::shared_ptr<Database> db;
    QCoro::waitFor([](QString path, std::shared_ptr<Database>* out) -> QCoro::Task<void> {
        auto opening = Database::open(path);
        *out = co_await std::move(opening);
        auto filling = (*out)->transaction([](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            const qint64 base = 1767225600000LL;
            for (int i = 0; i < kConversations; ++i) {
                const QDateTime at = QDateTime::fromMSecsSinceEpoch(base - qint64(i) * 600'000, Qt::UTC);
                const Conversation c(Conversation::Fields { .id = QStringLiteral("conv-%1").arg(i),
                    .title = QStringLiteral("第 %1 个会话").arg(i),
                    .createdAt = at,
                    .updatedAt = at });
                sql.insert(QStringLiteral("conversations"), c.toRow());
            }
            static const QString body = QString::fromUtf8(
                "这是一条用于测量的消息，内容长度接近普通的聊天回复。The quick brown fox jumps over the lazy dog, "
                "and then explains at some length why it did so. ");
            for (int i = 0; i < kMessages; ++i) {
                ChatMessage::Fields f;
                f.id = QStringLiteral("msg-%1").arg(i, 7, 10, QLatin1Char('0'));
                f.conversationId = QStringLiteral("conv-%1").arg(i % kConversations);
                f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
                f.content = body + words().at(i % words().size()) + QLatin1Char(' ')
                    + words().at((i / 7) % words().size()) + QStringLiteral(" #%1").arg(i);
                f.createdAt = QDateTime::fromMSecsSinceEpoch(base + qint64(i) * 1000, Qt::UTC);
                f.updatedAt = f.createdAt;
                f.deviceId = QStringLiteral("dev-bench");
                f.versionVector = VectorClock().tick(f.deviceId);
                sql.insert(QStringLiteral("chat_messages"), ChatMessage(std::move(f)).toRow());
            }
        });
        co_await std::move(filling);
    }(QDir(home.path()).filePath(QStringLiteral("bench.db")), &db));

    KillerFileStore log;
    auto container = std::make_unique<di::ProviderContainer>();
    container->overrideProvider(databaseProvider, [db](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
        std::shared_ptr<Database> same = db;
        co_return same;
    });
    container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
        co_return LocalIdentity { QStringLiteral("dev-bench"), QStringLiteral("Bench") };
    });
    container->overrideProvider(
        killerFileStoreProvider, [&log](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return &log; });
    // The stores are open, as after start-up.
    QCoro::waitFor(container->readAsync(messageStoreProvider));
    QCoro::waitFor(container->readAsync(conversationStoreProvider));

    QWidget window;
    window.resize(280, 720);
    window.show();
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
        pump([&] { return !view->isLoading(); });
        view->repaint();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf("%s: %.1f ms, %d groups\n", qPrintable(query), times.back(), int(view->groups().size()));
        delete view;
    }
    // The store's part alone, for comparison.
    {
        auto store = QCoro::waitFor(container->readAsync(messageStoreProvider));
        QElapsedTimer timer;
        timer.start();
        const QList<ChatMessage> found = QCoro::waitFor(store->searchAcrossConversations(QStringLiteral("planet")));
        std::printf("store query: %.1f ms (%d found)\n", double(timer.nsecsElapsed()) / 1e6, int(found.size()));
    }
    std::sort(times.begin(), times.end());
    std::printf("search 100000 messages: %.1f ms\n", times[times.size() / 2]);
    return 0;
}
