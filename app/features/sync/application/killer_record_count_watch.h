#pragma once

#include "base/live_value.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace di {
class ProviderContainer;
}

// Tells a screen how many records the live deletion log holds: 0 until the count is known,
// then the count after every change, also across a rebuilt count provider. Lives as a child
// of the screen:
//   new KillerRecordCountWatch(container, this, [this](int n) { clear_->setText(…n…); });
class KillerRecordCountWatch : public QObject {
    Q_OBJECT
public:
    KillerRecordCountWatch(di::ProviderContainer* container, QObject* parent, std::function<void(int)> show);

private:
    QCoro::Task<void> follow();

    QPointer<di::ProviderContainer> container_;
    std::function<void(int)> show_;
    std::shared_ptr<LiveValue<int>> count_;
    int generation_ = 0;
};
