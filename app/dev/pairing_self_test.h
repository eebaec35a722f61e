#pragma once

#include <QCoro/QCoroTask>

// The scripted pairing smoke test started with MORROWICK_SELFTEST=pair.
class PairingSelfTest {
public:
    static QCoro::Task<void> run();
};
