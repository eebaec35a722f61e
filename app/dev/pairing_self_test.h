#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// The scripted pairing smoke test started with MORROWICK_SELFTEST=pair.
class PairingSelfTest {
public:
    // `writeLine` puts one line on standard output.
    static QCoro::Task<void> run(std::function<void(const QString&)> writeLine);
};
