// Until pairing exists there is nothing to test: say so on standard output and leave the app
// running.
#include "dev/pairing_self_test.h"

QCoro::Task<void> PairingSelfTest::run(std::function<void(const QString&)> writeLine)
{
    writeLine(QStringLiteral("pairing self-test: not available in this build"));
    co_return;
}
