// Opens the desktop shell on a database of 5,000 conversations (store already open, as after
// start-up) and times its first frame with the rows painted, then one scroll step of the list.
#include "base/di/provider_container.h"
#include "data/deletion_log/killer_file_store.h"
#include "providers/store_providers.h"
#include "shell/conversation_list/conversation_list_content.h"
#include "shell/conversation_list/conversation_list_view.h"
#include "shell/windows_shell.h"
#include "support/bench_database.h"
#include "ui/animations.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kConversations = 5000;

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::useTemporaryHome(home);
    QApplication app(argc, argv);
    ui::Animations::setEnabled(false);

    const std::shared_ptr<Database> db = bench::openSeededDatabase(
        QDir(home.path()).filePath(QStringLiteral("bench.db")), [](SqlExecutor& sql) {
            bench::insertConversations(
                sql, kConversations, QStringLiteral("第 %1 个会话：关于缓存、并发与性能的讨论"), 500);
        });

    // The first run warms fonts and styles; the second is the one measured.
    double firstFrame = 0;
    for (int round = 0; round < 2; ++round) {
        KillerFileStore log;
        auto container = bench::makeContainer(db, &log);
        // The app's start-up has opened the conversation store before the shell is built.
        QCoro::waitFor([](di::ProviderContainer* c) -> QCoro::Task<void> {
            auto opening = c->readAsync(conversationStoreProvider);
            co_await std::move(opening);
        }(container.get()));
        QElapsedTimer timer;
        timer.start();
        auto* shell = new WindowsShell(container.get(), ShellHooks {});
        shell->resize(1280, 720);
        shell->show();
        bench::pump([&] { return shell->conversationList()->items().size() >= kConversations; }, 5);
        shell->repaint();
        firstFrame = timer.nsecsElapsed() / 1e6;
        if (shell->conversationList()->items().size() < kConversations) {
            std::fprintf(stderr, "the list never filled\n");
            return 1;
        }
        if (round == 1) {
            ConversationListView* view = shell->conversationList()->view();
            QScrollBar* bar = view->verticalScrollBar();
            std::vector<double> steps;
            for (int i = 0; i < 300; ++i) {
                QElapsedTimer step;
                step.start();
                bar->setValue(bar->value() + 72);
                view->viewport()->repaint();
                steps.push_back(step.nsecsElapsed() / 1e6);
            }
            std::sort(steps.begin(), steps.end());
            std::printf("shell first frame 5000 conversations: %.1f ms\n", firstFrame);
            std::printf("conversation list scroll step: %.3f ms\n", steps[steps.size() / 2]);
        }
        delete shell;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return 0;
}
