// Measures start-up as the user sees it: from starting the program on a fresh data root to its
// window's first frame on screen, against a bare Qt window that shows a few Chinese labels in
// the same CJK font, each started as its own process the same number of times, in turns.
//
// BENCH_RUNS sets the starts of each (11); BENCH_PLATFORM the Qt platform (offscreen; "xcb"
// under Xvfb for a real window: xvfb-run -a bench/start_bench with BENCH_PLATFORM=xcb).

#include "first_frame_probe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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
    std::fprintf(stderr, "%d starts each on %s, window %dx%d\n", runs, qPrintable(platform),
        windowSize.width(), windowSize.height());
    return 0;
}
