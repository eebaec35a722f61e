/*
 * Limits admissions per device with a list of numbered entries that expire one by one. hasRoom()
 * only reads and count() does not check the limit, so asking first is up to the caller.
 */
#include "sync/transport/admission_counter.h"

AdmissionCounter::AdmissionCounter(TimeoutScheduler scheduler, std::chrono::milliseconds window)
    : scheduler_(std::move(scheduler))
    , window_(window)
    , counted_(std::make_shared<QHash<QString, QList<quint64>>>())
{
}

bool AdmissionCounter::hasRoom(const QString& deviceId) const
{
    return counted_->value(deviceId).size() < kMaxPerWindow;
}

void AdmissionCounter::count(const QString& deviceId)
{
    const quint64 admission = ++next_;
    (*counted_)[deviceId].append(admission);
    const std::weak_ptr<QHash<QString, QList<quint64>>> weak = counted_;
    scheduler_(window_, [weak, deviceId, admission] {
        const auto held = weak.lock();
        if (!held)
            return;
        const auto it = held->find(deviceId);
        if (it == held->end())
            return;
        // Removed by number, not position: with 1 and 2 counted, giveBack() takes 1, and the later
        // expiry of 1 then leaves 2 alone.
        it->removeOne(admission);
        if (it->isEmpty())
            held->erase(it);
    });
}

void AdmissionCounter::giveBack(const QString& deviceId)
{
    const auto it = counted_->find(deviceId);
    if (it == counted_->end())
        return;
    // removeFirst() needs a non-empty list, which holds because a list is erased as soon as it
    // empties.
    it->removeFirst();
    if (it->isEmpty())
        counted_->erase(it);
}

void AdmissionCounter::clear()
{
    counted_->clear();
}
