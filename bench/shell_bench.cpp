// Opens the desktop shell on a database of 5,000 conversations (store already open, as after
// start-up) and times its first frame with the rows painted, then one scroll step of the list.
#include "core/app_database.h"
#include "core/di/provider_container.h"
#include "core/local_identity.h"
#include "data/models/conversation.h"
#include "data/store/store_schema.h"
#include "features/chat/store_providers.h"
#include "features/settings/data/settings_providers.h"
#include "sync/killer_file_store.h"
#include "ui/animations.h"
#include "ui/conversation_list/conversation_list_content.h"
#include "ui/conversation_list/conversation_list_view.h"
#include "ui/windows_shell.h"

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

void pump(const std::function<bool()>& done)
{
    QElapsedTimer guard;
    guard.start();
    while (!done() && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::unique_ptr<di::ProviderContainer> makeContainer(std::shared_ptr<Database> db, KillerFileStore* log)
{
    auto container = std::make_unique<di::ProviderContainer>();
    container->overrideProvider(databaseProvider, [db](di::Ref) -> QCoro::Task<std::shared_ptr<Database>> {
        std::shared_ptr<Database> same = db;
        co_return same;
    });
    container->overrideProvider(localIdentityProvider, [](di::Ref) -> QCoro::Task<LocalIdentity> {
        co_return LocalIdentity { QStringLiteral("dev-bench"), QStringLiteral("Bench") };
    });
    container->overrideProvider(
        killerFileStoreProvider, [log](di::Ref) -> QCoro::Task<KillerFileStore*> { co_return log; });
    return container;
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
                    .title = QStringLiteral("第 %1 个会话：关于缓存、并发与性能的讨论").arg(i),
                    .createdAt = at,
                    .updatedAt = at,
                    .pinned = i % 500 == 0 });
                sql.insert(QStringLiteral("conversations"), c.toRow());
            }
            return 0;
        });
        co_await std::move(filling);
    }(QDir(home.path()).filePath(QStringLiteral("bench.db")), &db));

    // The first run warms fonts and styles; the second is the one measured.
    double firstFrame = 0;
    for (int round = 0; round < 2; ++round) {
        KillerFileStore log;
        auto container = makeContainer(db, &log);
        // The app's start-up has opened the conversation store before the shell is built.
        QCoro::waitFor([](di::ProviderContainer* c) -> QCoro::Task<void> {
            auto opening = c->readAsync(conversationStoreProvider);
            co_await std::move(opening);
        }(container.get()));
        QElapsedTimer timer;
        timer.start();
        auto* shell = new WindowsShell(nullptr, container.get());
        shell->resize(1280, 720);
        shell->show();
        pump([&] { return shell->conversationList()->items().size() >= kConversations; });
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
