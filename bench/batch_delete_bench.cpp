// Measures the conversation list's batch delete as the user runs it: the desktop shell shows
// N conversations, each with a question and its answer, the deletion log is bound to a
// preferences file that holds a few other settings as well, and every conversation is selected
// and deleted at once. Prints the whole time, the time per conversation (which should not grow
// with N) and the longest the window's event loop was held meanwhile, measured by a timer that
// asks to run every millisecond. Sizes may be given on the command line (default 1000 4000).

#include "base/di/provider_container.h"
#include "core/database.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "platform/shared_preferences.h"
#include "shell/conversation_list/conversation_list_content.h"
#include "shell/windows_shell.h"
#include "support/bench_database.h"
#include "ui/animations.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    qint64 totalMs = 0;
    qint64 heldMs = 0;
    int left = 0;
    int tombstones = 0;
    qint64 logBytes = 0;
};

void seedExchanges(SqlExecutor& sql, int count)
{
    bench::insertConversations(sql, count, QStringLiteral("第 %1 个会话：关于缓存、并发与性能的讨论"));
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("conv-%1").arg(i);
        for (const MessageRole role : { MessageRole::user, MessageRole::assistant })
            sql.insert(QStringLiteral("chat_messages"),
                ChatMessage::create(QStringLiteral("一条普通长度的问题或回答，带一点内容。"), id,
                    QString::fromLatin1(bench::deviceId), role)
                    .toRow());
    }
}

Figures measure(const QString& root, int run, int count)
{
    const QString folder = QDir(root).filePath(QStringLiteral("run%1").arg(run));
    QDir().mkpath(folder);
    const std::shared_ptr<Database> db
        = bench::openSeededDatabase(QDir(folder).filePath(QStringLiteral("morrowick.db")),
            [count](SqlExecutor& sql) { seedExchanges(sql, count); });
    const std::shared_ptr<SharedPreferences> prefs
        = SharedPreferences::open(QDir(folder).filePath(QStringLiteral("preferences.json")));
    KillerFileStore log;
    QCoro::waitFor([](std::shared_ptr<SharedPreferences> prefs, KillerFileStore* log) -> QCoro::Task<void> {
        for (int i = 0; i < 40; ++i) {
            auto writing = prefs->setString(QStringLiteral("morrowick.bench.setting_%1").arg(i),
                QStringLiteral("一个普通的设置值 %1").arg(i));
            co_await std::move(writing);
        }
        auto attaching = log->attach(prefs);
        co_await std::move(attaching);
    }(prefs, &log));

    auto container = bench::makeContainer(db, &log);
    auto* shell = new WindowsShell(container.get(), ShellHooks {});
    shell->resize(1280, 720);
    shell->show();
    bench::pump([&] { return shell->conversationList()->items().size() >= count; }, 5);

    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QStringLiteral("conv-%1").arg(i);

    // The event loop's longest stretch without running this timer, less the millisecond it asks.
    QElapsedTimer sinceTick;
    qint64 held = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        held = std::max(held, sinceTick.nsecsElapsed() / 1'000'000 - 1);
        sinceTick.restart();
    });

    bool done = false;
    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    probe.start();
    auto deleting = [](WindowsShell* shell, QStringList ids, bool* done) -> QCoro::Task<void> {
        auto running = shell->batchDeleteConversations(std::move(ids));
        co_await std::move(running);
        *done = true;
    }(shell, ids, &done);
    // Until the batch has ended and the list no longer shows any of them (a shell left without
    // conversations makes a new one).
    const auto listed = [shell] {
        const QList<ConversationItem> items = shell->conversationList()->items();
        return int(std::count_if(items.begin(), items.end(),
            [](const ConversationItem& item) { return item.id.startsWith(QStringLiteral("conv-")); }));
    };
    // Not bench::pump: its minute is far too short for how long the batch once took.
    while (!(done && listed() == 0) && timer.elapsed() < 30 * 60 * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    Figures figures;
    figures.totalMs = timer.elapsed();
    // Whatever the last save left waiting is written before the figures count as done.
    prefs->flushPending();
    probe.stop();
    figures.heldMs = held;
    figures.left = listed();
    figures.tombstones = log.current().size();
    figures.logBytes = log.current().textBytes();
    delete shell;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useTemporaryHome(home);
    QApplication app(argc, argv);
    ui::Animations::setEnabled(false);

    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        if (const int n = QString::fromLocal8Bit(argv[i]).toInt(); n > 0)
            sizes.push_back(n);
    if (sizes.empty())
        sizes = { 1000, 4000 };

    for (size_t run = 0; run < sizes.size(); ++run) {
        const int n = sizes[run];
        const Figures f = measure(home.path(), int(run), n);
        if (f.left != 0)
            std::fprintf(stderr, "%d conversations still listed after deleting %d\n", f.left, n);
        std::printf("batch_delete_%d_conversations: %lld ms\n", n, static_cast<long long>(f.totalMs));
        std::printf("batch_delete_%d_conversations_per_conversation: %.3f ms\n", n, double(f.totalMs) / n);
        std::printf("batch_delete_%d_window_held_longest: %lld ms\n", n, static_cast<long long>(f.heldMs));
        std::printf("batch_delete_%d_tombstones_saved: %d\n", n, f.tombstones);
        std::printf("batch_delete_%d_log_bytes: %lld bytes\n", n, static_cast<long long>(f.logBytes));
        std::fflush(stdout);
    }
    return 0;
}
