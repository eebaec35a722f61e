/*
 * Drives the pairing service through a fixed script in one coroutine and logs what happens. start
 * hands over to a runner if one is set, else to run, which probes signaling, builds a service over
 * stores that keep nothing, shows a code, enters one, and pauses so that state changes can arrive.
 * Those states reach the log through a signal handler, not through the script's own steps. The
 * exit code reports only whether an exception was caught; a failed probe or a rejected pairing is
 * just logged.
 */
#include "dev/pairing_self_test.h"
#include "platform/process_exit.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/timed_pause.h"
#include "core/secret_store.h"
#include "core/shared_prefs_provider.h"
#include "startup/process_end.h"
#include "sync/paired_device_store.h"
#include "sync/pairing/pairing_service.h"

#include <QDir>
#include <QFile>
#include <QObject>

#include <typeinfo>

namespace {

using namespace std::chrono_literals;

// The test must never change the user's list of paired devices.
class NoopPairedDeviceStore : public PairedDeviceStore {
public:
    QCoro::Task<QList<PairedDevice>> loadAll() override { co_return QList<PairedDevice> {}; }
    QCoro::Task<void> upsert(PairedDevice) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
};

// ...nor any secret.
class NoopSecretStore : public SecretStore {
public:
    QString read(const QString&) const override { return QString(); }
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> preload() override { co_return; }

protected:
    QStringList storedSecretKeys() const override { return {}; }
};

// Collects the run's lines in memory and repeats them to both outputs. run keeps one instance in
// its coroutine frame, which the state handler uses by reference.
class SelfTestLog {
public:
    SelfTestLog(QString path, PairingSelfTest::WriteLine writeLine)
        : path_(std::move(path))
        , writeLine_(std::move(writeLine))
    {
    }

    // Each line goes to standard output, and the whole log so far replaces the file, so a
    // failed write is mended by the next line.
    void write(const QString& message)
    {
        const QString line = QStringLiteral("[SELFTEST] ")
            + Clock::instance().nowLocal().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + message;
        writeLine_(line);
        text_ += line + QLatin1Char('\n');
        QFile file(path_);
        // Opened, written and closed within one call, so a crash later in the run still leaves the
        // earlier lines on disk. If opening fails, the line stays in text_ and on standard output.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(text_.toUtf8());
            file.flush();
        }
    }

private:
    QString path_;
    PairingSelfTest::WriteLine writeLine_;
    QString text_;
};

// Works without a container too: a null one gives the default settings, so the preferences are
// only read when there is a provider to read them from.
QCoro::Task<peer_rtc::SignalingSettings> readSignalingSettings(di::ProviderContainer* container)
{
    if (!container)
        co_return peer_rtc::SignalingSettings::defaults();
    auto reading = container->readAsync(sharedPrefsProvider);
    const std::shared_ptr<SharedPreferences> prefs = co_await std::move(reading);
    co_return peer_rtc::SignalingSettings::read(*prefs);
}

// A static inside a function is built on first use, so setRunner does not depend on the order in
// which globals are initialised. It starts out empty.
PairingSelfTest::Runner& runnerSlot()
{
    static PairingSelfTest::Runner runner;
    return runner;
}

} // namespace

QString PairingSelfTest::logFilePath()
{
    return QDir::toNativeSeparators(QDir::tempPath()) + QDir::separator()
        + QStringLiteral("morrowick_pairing_selftest.log");
}

void PairingSelfTest::setRunner(Runner runner)
{
    runnerSlot() = std::move(runner);
}

QCoro::Task<void> PairingSelfTest::start(di::ProviderContainer* container, WriteLine writeLine)
{
    // A runner takes no arguments, so the container and writeLine given here are dropped when one
    // is set.
    if (runnerSlot())
        return runnerSlot()();
    return run(container, std::move(writeLine));
}

QCoro::Task<void> PairingSelfTest::run(di::ProviderContainer* container, WriteLine writeLine)
{
    const QString path = logFilePath();
    // An old log that cannot be removed ends the run here, before the first line is written and
    // without ending the process.
    if (QFile::exists(path) && !QFile::remove(path))
        co_return;
    SelfTestLog log(path, std::move(writeLine));
    try {
        auto pausing3 = pauseFor(3s);
        co_await std::move(pausing3);
        auto reading = readSignalingSettings(container);
        const peer_rtc::SignalingSettings settings = co_await std::move(reading);

        log.write(QStringLiteral("probing signaling"));
        auto probing = PairingService::probeSignaling(settings, {}, {});
        const std::optional<QString> problem = co_await std::move(probing);
        // A problem found by the probe does not stop the script; the pairing steps run either way.
        log.write(QStringLiteral("probe => ") + problem.value_or(QStringLiteral("ok")));

        PairingService::Options options;
        options.signaling = settings;
        auto service = std::make_unique<PairingService>(
            LocalIdentity { QStringLiteral("selftest-device"), QStringLiteral("SelfTest") },
            std::make_shared<NoopPairedDeviceStore>(), std::make_shared<NoopSecretStore>(), options);
        const auto states = service->states();
        // Declared after the log, the service and the states, so it is destroyed before them when
        // an exception leaves this block. That disconnects the handler while everything it refers
        // to still exists.
        QObject context;
        QObject::connect(
            states.get(), &peer_rtc::EventStreamBase::changed, &context, [&log, states = states.get()] {
                // The signal carries no state itself, so the handler empties the stream: several
                // states queued before one signal are all logged, in order.
                while (states->hasNext()) {
                    const PairingState state = states->takeNext();
                    QString line = QStringLiteral("state => ") + pairingStateName(state) + QLatin1Char(' ');
                    // Only a rejection has a reason to add; the other states end after the name
                    // and a space.
                    if (const auto* rejected = std::get_if<PairingRejected>(&state))
                        line += rejected->reason;
                    log.write(line);
                }
            });

        log.write(QStringLiteral("generateCode"));
        auto generating = service->generateCode();
        co_await std::move(generating);
        // The coroutine is suspended during a pause, which gives the state handler time to log
        // what the previous step set off.
        auto pausing5 = pauseFor(5s);
        co_await std::move(pausing5);

        log.write(QStringLiteral("enterCode (creates RTCPeerConnection)"));
        auto entering = service->enterCode(QStringLiteral("000000"));
        co_await std::move(entering);
        auto pausing20 = pauseFor(20s);
        co_await std::move(pausing20);

        log.write(QStringLiteral("done, no crash"));
        service->dispose();
        // The verdict is the exit code, but the pipeline the dial made still ends first.
        ProcessEnd::finish(std::chrono::seconds(5));
        exitProcess(0);
    } catch (const std::exception& e) {
        // The type name goes on a second line without prefix or time. typeid on the reference
        // gives the thrown object's own class, spelled as the compiler's library spells it.
        log.write(QStringLiteral("exception: ") + QString::fromUtf8(e.what()) + QLatin1Char('\n')
            + QString::fromLatin1(typeid(e).name()));
    }
    ProcessEnd::finish(std::chrono::seconds(5));
    exitProcess(1);
}
