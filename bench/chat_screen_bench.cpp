// Measures the chat screen on a long conversation: the time from creating the screen on a
// conversation of 10,000 stored messages to its first painted list (render windows of 20 and
// 500), the time of each frame while 2,000 answer pieces stream into the provisional bubble
// (one layout and the repaint of the provisional bubble per piece, the worst case of the
// per-frame coalescing), and the memory
// the process holds afterwards.

#include "base/di/provider_container.h"
#include "data/models/chat_message.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/ui/list/message_list_model.h"
#include "features/chat/ui/list/message_list_view.h"
#include "features/chat/ui/screen/chat_screen.h"
#include "features/chat/ui/screen/chat_screen_port.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "ui/animations.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {

const QString kConv = QStringLiteral("conv-bench");
// Has to stay a multiple of 1,000: seeding always adds whole blocks of 1,000, so 10,500 would
// store 11,000, and openScreen, which waits for exactly this total, would run into its time limit.
constexpr int kMessages = 10000;
constexpr int kPieces = 2000;

// Stands between the screen and the chat logic: the screen's actions do nothing and send completes
// at once, so the state changes through publish alone and the frames contain no controller or
// network work.
class BenchPort : public ChatScreenPort {
public:
    const ChatState& state() const override { return state_; }
    QCoro::Task<void> send(QString, QStringList, bool, bool) override { co_return; }
    void stopGenerating() override { }
    void toggleThinking() override { }
    void toggleSearch() override { }
    void clearNotice() override { }
    void publish(ChatState s)
    {
        // Stored before the signal goes out, because a slot that reads state() during stateChanged
        // has to find the new state.
        state_ = std::move(s);
        Q_EMIT stateChanged();
    }

private:
    ChatState state_;
};

// Depends on i alone, so every run stores the same conversation: even numbers are short user
// questions, odd ones assistant answers with Markdown (heading, list, code, formula).
ChatMessage benchMessage(int i)
{
    static const QString question
        = QString::fromUtf8("请帮我看看这段代码为什么会在启动时崩溃？我已经检查过配置文件。");
    static const QString answer = QString::fromUtf8(
        "## 可能的原因\n\n启动时崩溃通常有三类原因：\n\n- **配置缺失**：读取了不存在的键\n"
        "- 空指针：`settings` 在初始化前被使用\n- 线程问题，例如在工作线程里创建界面\n\n"
        "建议先打开日志，确认 $O(n)$ 的初始化在哪一步停下。The quick brown fox jumps over the lazy dog.");
    ChatMessage::Fields f;
    // Padded to six digits, so 42 becomes m-000042 and the ids sort as text in the same order as
    // by number.
    f.id = QStringLiteral("m-%1").arg(i, 6, 10, QLatin1Char('0'));
    f.conversationId = kConv;
    f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
    f.content = (i % 2 ? answer : question) + QStringLiteral(" #%1").arg(i);
    // One minute apart, which gives each message a distinct time in the order of i. The cast keeps
    // the product from overflowing an int for large i.
    f.createdAt = QDateTime::fromMSecsSinceEpoch(1760000000000LL + qint64(i) * 60000, Qt::UTC);
    f.updatedAt = f.createdAt;
    f.deviceId = QStringLiteral("bench");
    f.versionVector = VectorClock().tick(QStringLiteral("bench"));
    return ChatMessage(std::move(f));
}

// Lets plain code wait for a task: waitFor turns an event loop until wrap has stored the value.
// The optional spares T a default constructor, and the reference to it is good because this
// function does not return before wrap is done. Tasks without a result do not fit, as there is no
// optional<void>.
template <class T> T run(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    auto wrap = [](QCoro::Task<T> t, std::optional<T>& out) -> QCoro::Task<void> {
        out.emplace(co_await std::move(t));
    };
    QCoro::waitFor(wrap(std::move(task), result));
    return std::move(*result);
}

// Only two providers are replaced: the API key counts as configured, and the render limit is the
// window under test. The limit is fixed per container, so every window size needs a container of
// its own.
std::unique_ptr<di::ProviderContainer> makeContainer(qint64 window)
{
    auto container = std::make_unique<di::ProviderContainer>();
    container->overrideProvider(
        apiKeyConfiguredProvider, [](di::Ref) -> QCoro::Task<bool> { co_return true; });
    container->overrideProvider(chatRenderLimitProvider, [window](di::Ref) -> QCoro::Task<qint64> {
        // A capture belongs to the lambda object, not to the coroutine frame. It is copied before
        // anything could suspend; an await placed above this line would need the lambda to outlive
        // it.
        const qint64 value = window;
        co_return value;
    });
    return container;
}

double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The value is in KiB: "VmRSS:   204800 kB" gives 200 MB. Without a readable /proc the
    // function returns 0.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Creates the screen and returns the milliseconds until its list was first painted with the
// window of the newest messages.
double openScreen(di::ProviderContainer* container, int window, std::shared_ptr<BenchPort> port,
    std::unique_ptr<QWidget>& host, ChatScreen*& screen)
{
    // The app opened the database and its stores at start-up.
    run(container->readAsync(messageStoreProvider));
    run(container->readAsync(conversationStoreProvider));
    run(container->readAsync(compactionViewStoreProvider));
    run(container->readAsync(settingsRepositoryProvider));
    // The window is built before the timer starts, so its creation is not counted, while its first
    // show is.
    host = std::make_unique<QWidget>();
    host->resize(1280, 720);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    QElapsedTimer timer;
    timer.start();
    // Owned by host through the widget tree. Resetting host deletes the screen as well and leaves
    // the caller's raw pointer dangling.
    screen = new ChatScreen(container, kConv, std::nullopt, host.get(), port);
    layout->addWidget(screen);
    host->show();
    bool reported = false;
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!reported && qEnvironmentVariableIsSet("BENCH_PHASES") && screen->listModel()->total() > 0) {
            reported = true;
            std::printf("  messages read after %.1f ms\n", timer.nsecsElapsed() / 1e6);
        }
        MessageListModel* model = screen->listModel();
        // Every part has to have arrived: the full count, the render limit and the window's
        // messages themselves. The total alone could be known before the messages to paint are
        // loaded.
        if (model->total() == kMessages && screen->renderCount() == window
            && model->windowMessages().size() == window) {
            // repaint() paints at once instead of queueing a paint event, so the first painted
            // list falls inside the measured time.
            screen->listView()->viewport()->repaint();
            return timer.nsecsElapsed() / 1e6;
        }
        // Gives up after a minute; main then prints -1.0 ms as the figure and carries on.
        if (timer.elapsed() > 60000)
            return -1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen while QApplication is constructed, so this has to be set
    // before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("MORROWICK_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    ui::Animations::setEnabled(false);

    {
        // This container ends with the block. The later ones find the messages again in the
        // temporary home set above, and the seeding objects are gone before the first memory
        // reading.
        auto container = makeContainer(20);
        auto store = run(container->readAsync(messageStoreProvider));
        for (int start = 0; start < kMessages; start += 1000) {
            QList<ChatMessage> chunk;
            for (int i = start; i < start + 1000; ++i)
                chunk << benchMessage(i);
            run(store->insertOrMergeAll(chunk));
        }
    }

    // Silent unless BENCH_PHASES is set, and written to stderr, apart from the figures on stdout.
    const auto phase = [](const char* name) {
        if (qEnvironmentVariableIsSet("BENCH_PHASES"))
            std::fprintf(stderr, "  memory %s: %.0f MB\n", name, rssMb());
    };
    phase("after seeding");
    // Shared by all the screens below, so a state published for one would still be there for the
    // next.
    auto port = std::make_shared<BenchPort>();
    {
        // What the app has done before a conversation opens: the database and the stores are
        // open and the fonts loaded (a short conversation painted once).
        auto container = makeContainer(20);
        auto store = run(container->readAsync(messageStoreProvider));
        QList<ChatMessage> few;
        for (int i = 0; i < 4; ++i) {
            ChatMessage m = benchMessage(i);
            // The warm-up needs ids and a conversation of its own. With the plain ids it would
            // merge into the seeded messages, and kConv has to keep exactly 10,000.
            few << m.copyWith(
                { .id = m.id() + QStringLiteral("-warm"), .conversationId = QStringLiteral("conv-warm") });
        }
        run(store->insertOrMergeAll(few));
        auto host = std::make_unique<QWidget>();
        host->resize(1280, 720);
        auto* screen
            = new ChatScreen(container.get(), QStringLiteral("conv-warm"), std::nullopt, host.get(), port);
        host->show();
        QElapsedTimer wait;
        wait.start();
        // Bounded to ten seconds. If the messages do not come in time the benchmark goes on, only
        // with less warmed up.
        while (screen->listModel()->total() < 4 && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        host->repaint();
    }
    double streamingMean = 0, streamingWorst = 0;
    for (int window : { 20, 500 }) {
        auto container = makeContainer(window);
        // Declared after the container, and so destroyed before it: the screen inside holds a raw
        // pointer to the container.
        std::unique_ptr<QWidget> host;
        ChatScreen* screen = nullptr;
        const double ms = openScreen(container.get(), window, port, host, screen);
        std::printf("open 10000 messages window %d: %.1f ms\n", window, ms);
        // Output to a pipe is buffered; flushing puts this figure ahead of the memory line that
        // phase may write to stderr.
        std::fflush(stdout);
        phase(window == 20 ? "window 20 open" : "window 500 open");

        // Streaming is measured once, in the small window; the window of 500 gives only its
        // opening time.
        if (window == 20) {
            static const QString piece = QString::fromUtf8("流式片段abc ");
            ChatState st;
            st.sending = true;
            st.thinkingPreview = QString::fromUtf8("先分析问题，再给出答案。");
            // An empty string, not an absent one: the loop appends through the dereferenced value.
            st.streamingAnswer = QString();
            std::vector<double> frames;
            frames.reserve(kPieces);
            MessageListView* view = screen->listView();
            for (int i = 0; i < kPieces; ++i) {
                *st.streamingAnswer += piece;
                // A line break after pieces 40, 80 and so on, 50 in all, so the answer grows in
                // lines and not as one endless paragraph. The text is extended before the frame
                // timer starts.
                if (i % 40 == 39)
                    *st.streamingAnswer += QLatin1Char('\n');
                QElapsedTimer frame;
                frame.start();
                port->publish(st);
                // Does the layout now instead of leaving it to the per-frame coalescing, so that
                // every piece pays for one. The row's rectangle below is asked for after it, when
                // it fits the new text.
                view->flushLayout();
                // The paint of what the frame changed: the provisional bubble.
                view->viewport()->repaint(view->streamingRowRect());
                frames.push_back(frame.nsecsElapsed() / 1e6);
                // What else the event loop has to do between frames is not part of one.
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            }
            streamingMean = std::accumulate(frames.begin(), frames.end(), 0.0) / frames.size();
            streamingWorst = *std::max_element(frames.begin(), frames.end());
            // Clears the shared port; otherwise the next screen would open with this answer still
            // streaming.
            port->publish(ChatState {});
        }
        // Closes the screen while its container is still alive, then lets the events that are left
        // run before the memory is read.
        host.reset();
        QCoreApplication::processEvents();
        phase("screen closed");
    }
    std::printf("streaming mean frame: %.2f ms\n", streamingMean);
    std::printf("streaming worst frame: %.2f ms\n", streamingWorst);
    // Taken after both windows are closed, so it shows what the process still holds and not the
    // cost of an open screen.
    std::printf("chat memory: %.0f MB\n", rssMb());
    return 0;
}
