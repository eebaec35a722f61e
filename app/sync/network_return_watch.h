#pragma once

#include <QNetworkInformation>
#include <QObject>

#include <functional>

// Tells its owner when the system reports the network reachable again after it was not (a laptop
// back on its network, a cable plugged in again), through the platform's network information;
// where the platform offers none, it never tells and the registrations keep to their schedule.
class NetworkReturnWatch : public QObject {
    Q_OBJECT
public:
    explicit NetworkReturnWatch(std::function<void()> onReturn, QObject* parent = nullptr);

    // Listens to the platform's network information from now on (loading it when none is).
    void followSystem();

    // A reachability reported: the owner hears of a return to online from anything less.
    void onReachability(QNetworkInformation::Reachability reachability);

private:
    std::function<void()> onReturn_;
    QNetworkInformation::Reachability last_ = QNetworkInformation::Reachability::Unknown;
};
