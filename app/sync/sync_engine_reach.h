#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>

class QTimer;

namespace di {
class ProviderContainer;
}

// Keeps this device where its paired devices find it for as long as the app runs. The engine is
// let go and built again whenever something it works on is (a restore or an import replaced the
// data, the device was renamed or a paired device removed): the new one registers once the old
// one's websockets are closed, rather than at its user's next sync. A sync behaviour chosen (a
// pause keeps the device registered and answering that it is paused; a resume makes it reachable
// at once) and the network coming back try a lost registration at once. Starts no sync, and
// builds no engine while the cloud path is the mode.
class SyncEngineReach : public QObject {
    Q_OBJECT
public:
    // How long after an engine was let go the next one registers: the old registration's
    // websocket has closed within its bound by then, so the server does not take the new one for
    // somebody else holding the same id.
    static constexpr std::chrono::milliseconds kSettlePause { 1'000 };

    explicit SyncEngineReach(di::ProviderContainer* container, QObject* parent = nullptr);

    // The network is reachable again: a registration lost meanwhile is tried now.
    void networkReturned();

private:
    void engineLetGo();
    // The engine of the container stays reachable; `build` makes one when there is none.
    QCoro::Task<void> reach(bool build);

    QPointer<di::ProviderContainer> container_;
    QTimer* settle_ = nullptr;
};
