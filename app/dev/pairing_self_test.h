#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// The scripted pairing smoke test started with MORROWICK_SELFTEST=pair: the reachability test,
// a code shown with a real registration, and a dial that makes a real WebRTC connection, each
// step and state logged to standard output and to the log file; then the process ends (0, or 1
// when something escaped the pairing service).
namespace di {
class ProviderContainer;
}

class PairingSelfTest {
public:
    // `writeLine` puts one line on standard output; `container` gives the signalling settings.
    using WriteLine = std::function<void(const QString&)>;
    static QCoro::Task<void> run(di::ProviderContainer* container, WriteLine writeLine);

    // The per-user temporary folder and "morrowick_pairing_selftest.log", joined with the
    // platform's separator.
    static QString logFilePath();

    // What the entry starts; tests of the entry put a stand-in here (null: run).
    using Runner = std::function<QCoro::Task<void>()>;
    static void setRunner(Runner runner);
    static QCoro::Task<void> start(di::ProviderContainer* container, WriteLine writeLine);
};
