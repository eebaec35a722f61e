#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

// Short asynchronous calls into the system keychain (the Secret Service on Linux, the
// credential store elsewhere) through QtKeychain. Each call gives up after its time-out so that
// a desktop without a keychain, or a keychain that never answers, cannot stall start-up.
namespace keychain_access {

enum class Outcome {
    ok,
    notFound,
    // No keychain on this machine (no session bus, no backend, not implemented).
    unavailable,
    // The keychain answered with an error for this entry, or did not answer in time.
    failed,
};

struct Result {
    Outcome outcome = Outcome::failed;
    QByteArray data;
};

// False when there is plainly no keychain to ask (on Linux: no D-Bus session bus).
bool reachable();

QCoro::Task<Result> read(QString service, QString key, std::chrono::milliseconds timeout);
QCoro::Task<Result> write(QString service, QString key, QByteArray data, std::chrono::milliseconds timeout);
QCoro::Task<Result> remove(QString service, QString key, std::chrono::milliseconds timeout);

} // namespace keychain_access
