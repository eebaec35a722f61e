#include "peer_rtc/gst/gst_callback_bridge.h"

#include <QMetaObject>

namespace peer_rtc {

GstCallbackBridge::GstCallbackBridge(QObject* target)
    : target_(target)
    , attached_(std::make_shared<bool>(true))
{
}

void GstCallbackBridge::post(std::function<void()> call)
{
    std::lock_guard lock(mutex_);
    if (!target_)
        return;
    // Qt drops the call if the target is deleted before its turn; the flag covers a target that
    // detached but lives on.
    QMetaObject::invokeMethod(
        target_,
        [attached = attached_, call = std::move(call)] {
            if (*attached)
                call();
        },
        Qt::QueuedConnection);
}

void GstCallbackBridge::detach()
{
    std::lock_guard lock(mutex_);
    target_ = nullptr;
    *attached_ = false;
}

} // namespace peer_rtc
