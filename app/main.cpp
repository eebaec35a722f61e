#include "main.h"

#include "app.h"
#include "base/di/provider_container.h"
#include "core/database_jobs.h"
#include "dev/pairing_self_test.h"
#include "features/chat/application/running_sends.h"
#include "platform/extra_ca_certificates.h"
#include "platform/tls_library_state.h"
#include "startup/process_end.h"
#include "sync/network_return_watch.h"
#include "sync/sync_engine_reach.h"
#include "sync/sync_providers.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

static_assert(std::is_same_v<decltype(&morrowick_app_main), MorrowickAppMain>,
    "the exported entry must keep the type its loaders expect");

std::optional<QString> readEnv()
{
    if (!qEnvironmentVariableIsSet("MORROWICK_SELFTEST"))
        return std::nullopt;
    return qEnvironmentVariable("MORROWICK_SELFTEST");
}

void writeStdout(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

namespace {

// Under the C locale Qt picks the Japanese glyph forms of the CJK font unless the Chinese
// family is named; every widget outside the root view inherits it from here.
void addChineseFallbackToApplicationFont()
{
    QFont font = QApplication::font();
    QStringList families = font.families();
    if (families.isEmpty())
        families << font.family();
    if (!families.contains(QStringLiteral("Noto Sans CJK SC"))) {
        families << QStringLiteral("Noto Sans CJK SC");
        font.setFamilies(families);
        QApplication::setFont(font);
    }
}

// Qt's own texts (standard buttons, dialogs, context menus) in Chinese, like the rest of the app.
void installChineseLocale()
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    static QTranslator* translator = nullptr;
    if (translator)
        return;
    auto* candidate = new QTranslator(QCoreApplication::instance());
    if (candidate->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(candidate);
        translator = candidate;
    } else {
        delete candidate;
    }
}

QCoro::Task<void> runPairingSelfTest(di::ProviderContainer* container)
{
    try {
        auto selfTest = PairingSelfTest::start(container, &writeStdout);
        co_await std::move(selfTest);
    } catch (...) {
        // The self-test ends the process itself; an escape here must not take the UI down.
    }
}

// The containers of the starts that are still there when the application object goes.
QList<QPointer<di::ProviderContainer>>& liveContainers()
{
    static QList<QPointer<di::ProviderContainer>> containers;
    return containers;
}

// Runs first thing when the application object is destroyed, while it is still whole. Left to
// go as its children, the services went after it had dropped its TLS backends and forgotten
// itself: closing a signalling websocket then made Qt look its TLS backend up again and connect
// it to an application object that was no longer there.
//
// Their services close their peer connections as they go, and a connection ends on the WebRTC
// stack's threads: the process waits for those (and anything else still running off the window's
// thread) before main returns and the exit handlers free what they use.
void releaseContainers()
{
    const QList<QPointer<di::ProviderContainer>> containers = std::exchange(liveContainers(), {});
    for (const QPointer<di::ProviderContainer>& container : containers)
        delete container.data();
    const QStringList unfinished = ProcessEnd::finish(std::chrono::seconds(5));
    if (!unfinished.isEmpty())
        std::fprintf(
            stderr, "Still running at exit: %s\n", qPrintable(unfinished.join(QStringLiteral(", "))));
}

} // namespace

extern "C" QWidget* morrowick_app_main(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv && argv[i] ? QString::fromUtf8(argv[i]) : QString());
    // Before anything starts the TLS library.
    TlsLibraryState::keepForTheWholeProcess();
    // Before any connection is made, so that every TLS client starts from the same trust.
    ExtraCaCertificates::install();
    addChineseFallbackToApplicationFont();
    installChineseLocale();

    // The container lives as long as the application object; the root view does not own it,
    // so that services outlive the window while the event loop unwinds. Each start makes its
    // own, and none is left behind when the application object goes: they go first thing then
    // (see releaseContainers).
    auto* container = new di::ProviderContainer(QCoreApplication::instance());
    static const bool releasing = (qAddPostRoutine(&releaseContainers), true);
    Q_UNUSED(releasing);
    liveContainers().removeAll(nullptr);
    liveContainers().append(container);
    // Closing the window ends the event loop. A reply still streaming is stopped and stored as
    // far as it got, as a stop would (the events keep turning up to 3 s for that); then database
    // work already queued (a save, a step of the start-up) still finishes before the process goes.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, container, [] {
        RunningSends::stopAll(std::chrono::seconds(3));
        DatabaseJobs::settle(std::chrono::seconds(5));
    });
    // A registration the signalling server lost while the network was gone is tried again as
    // soon as the system says the network is back, not at its next turn.
    auto* network = new NetworkReturnWatch(
        [guard = QPointer<di::ProviderContainer>(container)] {
            if (guard)
                guard->read(syncEngineReachProvider)->networkReturned();
        },
        container);
    network->followSystem();
    auto* root = new MorrowickApp(container, arguments);

    if (readEnv() == QStringLiteral("pair"))
        runPairingSelfTest(container);
    return root;
}
