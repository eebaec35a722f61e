// Measures start-up as the user sees it: from starting the program on a fresh data root to its
// window's first frame on screen, against a bare Qt window that shows a few Chinese labels in
// the same CJK font, each started as its own process the same number of times, in turns.
//
// Then the same on a data root in use: the agreement accepted, one database of 100,000 messages
// written by this device (start_100k_messages) against the same root with an empty one
// (start_empty); and, in this process, the opening of the message and memory stores as the
// app's providers open them over both databases (store_open_*), which a walk over every stored
// message would show at once. The very first start of the seeded root, as after an upgrade from
// a build that kept no counter of its own, is shown apart.
//
// BENCH_RUNS sets the starts of each (11); BENCH_PLATFORM the Qt platform (offscreen; "xcb"
// under Xvfb for a real window: xvfb-run -a bench/start_bench with BENCH_PLATFORM=xcb).

#include "base/di/provider_container.h"
#include "core/database.h"
#include "core/platform_compliance_config.h"
#include "data/deletion_log/killer_file_store.h"
#include "data/models/chat_message.h"
#include "first_frame_probe.h"
#include "providers/store_providers.h"
#include "settings/settings_repository.h"
#include "support/bench_database.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

const char* kBareWindowArg = "--bare-window";

// The yardstick: what any Qt program pays to show Chinese text in a window of this size.
int runBareWindow(int argc, char** argv, QSize size)
{
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setFamilies({ QStringLiteral("Noto Sans CJK SC") });
    font.setPixelSize(14);
    QApplication::setFont(font);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Morrowick"));
    auto* layout = new QVBoxLayout(&window);
    for (const char* text : { "新对话", "设置 · 外观与字体", "正在启动，请稍候…" })
        layout->addWidget(new QLabel(QString::fromUtf8(text)));
    layout->addStretch();
    window.resize(size.isValid() ? size : QSize(1280, 720));
    FirstFrameProbe probe(&window, FirstFrameProbe::After::quit);
    window.show();
    return app.exec();
}

struct Start {
    double ms = -1;
    QSize size;
};

// Starts `program` and waits for its "first frame" line; -1 ms when it never came.
Start timeStart(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    QByteArray out;
    Start start;
    static const QRegularExpression line(QStringLiteral("first frame (\\d+)x(\\d+)"));
    while (timer.elapsed() < 30000) {
        if (!process.waitForReadyRead(30000 - int(timer.elapsed())))
            break;
        out += process.readAllStandardOutput();
        const auto match = line.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            start.ms = timer.nsecsElapsed() / 1e6;
            start.size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
            break;
        }
    }
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    if (start.ms < 0)
        std::fprintf(stderr, "%s gave no first frame: %s\n", qPrintable(program),
            process.readAllStandardError().constData());
    return start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

constexpr int kSeededMessages = 100000;
constexpr int kSeededConversations = 100;

// A data root in use: this device's id and the accepted agreement in its preferences, and a
// database of `messages` messages of this device, each a write of its own, in 100 conversations
// (none when 0: the tables alone).
void seedDataRoot(const QString& root, int messages)
{
    QDir().mkpath(root + QStringLiteral("/databases"));
    Json prefs = Json::object();
    prefs["morrowick.device_id"] = bench::deviceId;
    prefs["morrowick.device_name"] = "Bench";
    prefs[SettingsRepository::agreementAcceptedKey(PlatformComplianceConfig::current()).toStdString()] = true;
    QFile file(root + QStringLiteral("/preferences.json"));
    if (!file.open(QIODevice::WriteOnly))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
    file.write(jsonDump(prefs));
    file.close();
    const QString device = QString::fromLatin1(bench::deviceId);
    std::shared_ptr<Database> db = bench::openSeededDatabase(
        root + QStringLiteral("/databases/morrowick.db"), [messages, device](SqlExecutor& sql) {
            bench::insertConversations(
                sql, messages > 0 ? kSeededConversations : 0, QStringLiteral("会话 %1"));
            for (int i = 0; i < messages; ++i) {
                ChatMessage::Fields f;
                f.id = QStringLiteral("msg-%1").arg(i, 7, 10, QLatin1Char('0'));
                f.conversationId = QStringLiteral("conv-%1").arg(i % kSeededConversations);
                f.role = i % 2 ? MessageRole::assistant : MessageRole::user;
                f.content = QStringLiteral("第 %1 条消息，长度接近一条普通的聊天回复。").arg(i);
                f.createdAt = QDateTime::fromMSecsSinceEpoch(
                    bench::seedBaseMs - qint64(messages - i) * 1000, Qt::UTC);
                f.updatedAt = f.createdAt;
                f.deviceId = device;
                Json vector = Json::object();
                vector[bench::deviceId] = i + 1;
                f.versionVector = VectorClock::fromJson(vector);
                sql.insert(QStringLiteral("chat_messages"), ChatMessage(std::move(f)).toRow());
            }
        });
    QCoro::waitFor(db->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
}

// Opens the message and memory stores over `root`'s database as the app's providers do after
// start-up; the milliseconds until both are open.
double openStores(const QString& root)
{
    qputenv("MORROWICK_HOME", root.toUtf8());
    std::shared_ptr<Database> db
        = QCoro::waitFor(Database::open(root + QStringLiteral("/databases/morrowick.db")));
    KillerFileStore log;
    auto container = bench::makeContainer(db, &log);
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor([](di::ProviderContainer* c) -> QCoro::Task<void> {
        auto messages = c->readAsync(messageStoreProvider);
        co_await std::move(messages);
        auto memories = c->readAsync(memoryStoreProvider);
        co_await std::move(memories);
    }(container.get()));
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && qstrcmp(argv[1], kBareWindowArg) == 0) {
        const QStringList size
            = argc >= 3 ? QString::fromUtf8(argv[2]).split(QLatin1Char('x')) : QStringList();
        return runBareWindow(
            argc, argv, size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize());
    }

    QCoreApplication app(argc, argv);
    const int runs
        = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 11;
    const QString platform = qEnvironmentVariableIsSet("BENCH_PLATFORM")
        ? qEnvironmentVariable("BENCH_PLATFORM")
        : QStringLiteral("offscreen");
    const QString program
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("morrowick"));
    const QString self = QCoreApplication::applicationFilePath();

    QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    base.insert(QStringLiteral("MORROWICK_FIRST_FRAME_PROBE"), QStringLiteral("exit"));

    // One start of each first, unmeasured: the files come into the page cache.
    std::vector<double> appMs, bareMs;
    QSize windowSize;
    for (int round = -1; round < runs; ++round) {
        QTemporaryDir home;
        QProcessEnvironment env = base;
        env.insert(QStringLiteral("MORROWICK_HOME"), home.path());
        const Start appStart = timeStart(program, {}, env);
        if (appStart.ms < 0)
            return 1;
        windowSize = appStart.size;
        const Start bareStart = timeStart(self,
            { QString::fromLatin1(kBareWindowArg),
                QStringLiteral("%1x%2").arg(windowSize.width()).arg(windowSize.height()) },
            base);
        if (bareStart.ms < 0)
            return 1;
        if (round < 0)
            continue;
        appMs.push_back(appStart.ms);
        bareMs.push_back(bareStart.ms);
    }
    const double app50 = median(appMs);
    const double bare50 = median(bareMs);
    std::printf("start to first frame: %.1f ms\n", app50);
    std::printf("bare window first frame: %.1f ms\n", bare50);
    std::printf("start to first frame ratio: %.2f\n", app50 / bare50);
    std::fflush(stdout);
    std::fprintf(stderr, "%d starts each on %s, window %dx%d\n", runs, qPrintable(platform),
        windowSize.width(), windowSize.height());

    // Data roots in use, each started again and again as a user's is: whatever a start writes
    // (a counter kept on its own) is there for the next one.
    QTemporaryDir empty;
    QTemporaryDir seeded;
    seedDataRoot(empty.path(), 0);
    seedDataRoot(seeded.path(), kSeededMessages);
    QProcessEnvironment emptyEnv = base;
    emptyEnv.insert(QStringLiteral("MORROWICK_HOME"), empty.path());
    QProcessEnvironment seededEnv = base;
    seededEnv.insert(QStringLiteral("MORROWICK_HOME"), seeded.path());
    std::vector<double> emptyMs, seededMs;
    double firstSeededMs = -1;
    for (int round = -1; round < runs; ++round) {
        const Start seededStart = timeStart(program, {}, seededEnv);
        const Start emptyStart = timeStart(program, {}, emptyEnv);
        if (seededStart.ms < 0 || emptyStart.ms < 0)
            return 1;
        if (round < 0) {
            firstSeededMs = seededStart.ms;
            continue;
        }
        seededMs.push_back(seededStart.ms);
        emptyMs.push_back(emptyStart.ms);
    }
    std::printf("start_empty: %.1f ms\n", median(emptyMs));
    std::printf("start_100k_messages: %.1f ms\n", median(seededMs));
    std::printf("start_100k_messages first start of the root: %.1f ms\n", firstSeededMs);
    std::fflush(stdout);

    // The stores as the providers open them, in this process; fresh copies of both roots, so
    // that the first opening of each is again that of a root an earlier build wrote.
    QTemporaryDir emptyCopy;
    QTemporaryDir seededCopy;
    seedDataRoot(emptyCopy.path(), 0);
    seedDataRoot(seededCopy.path(), kSeededMessages);
    std::vector<double> openEmptyMs, openSeededMs;
    double firstOpenSeededMs = -1;
    for (int round = -1; round < runs; ++round) {
        const double seededOpen = openStores(seededCopy.path());
        const double emptyOpen = openStores(emptyCopy.path());
        if (round < 0) {
            firstOpenSeededMs = seededOpen;
            continue;
        }
        openSeededMs.push_back(seededOpen);
        openEmptyMs.push_back(emptyOpen);
    }
    std::printf("store_open_empty: %.2f ms\n", median(openEmptyMs));
    std::printf("store_open_100k_messages: %.2f ms\n", median(openSeededMs));
    std::printf("store_open_100k_messages first opening of the root: %.2f ms\n", firstOpenSeededMs);
    return 0;
}
