/*
 * Turns the platform's reachability reports into a callback on each step up to online, by
 * comparing every report with the one before it.
 */
#include "sync/network_return_watch.h"

NetworkReturnWatch::NetworkReturnWatch(std::function<void()> onReturn, QObject* parent)
    : QObject(parent)
    , onReturn_(std::move(onReturn))
{
}

void NetworkReturnWatch::followSystem()
{
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation* information = QNetworkInformation::instance();
    if (!information)
        return;
    // Starting from the present state keeps a first report of Online from counting as a return
    // when the network was up already.
    last_ = information->reachability();
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, this,
        [this](QNetworkInformation::Reachability reachability) { onReachability(reachability); });
}

void NetworkReturnWatch::onReachability(QNetworkInformation::Reachability reachability)
{
    const bool returned = reachability == QNetworkInformation::Reachability::Online
        && last_ != QNetworkInformation::Reachability::Online;
    // Stored before the callback, so a nested report compares with the new state.
    last_ = reachability;
    if (returned && onReturn_)
        onReturn_();
}
