#pragma once

#include "base/live_value.h"
#include "data/models/conflict_merge_strategy.h"
#include "data/models/conflict_record.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace di {
class ProviderContainer;
}
class ConflictBanner;

// The chat screen's handling of message conflicts left by a device sync: the banner follows
// the pending conflicts of every conversation, and the resolution sheet opens by itself a
// moment after the last pass of the screen that saw them, until the user puts it off. Lives
// as long as its screen; a new screen asks again.
class ChatConflictPrompt : public QObject {
    Q_OBJECT
public:
    ChatConflictPrompt(QWidget* screen, di::ProviderContainer* container, ConflictBanner* banner);

    // The pending conflicts of every conversation (empty while the list has not arrived).
    QList<ConflictRecord> pending() const;
    // Every pass of the screen: (re)starts the prompt timer while conflicts wait.
    void sync();
    // Opens the resolution sheet unless one is open or the list is empty.
    QCoro::Task<void> open(QList<ConflictRecord> conflicts);
    // Settles every conflict by one strategy and tells the user; answers how many.
    QCoro::Task<int> resolve(ConflictMergeStrategy strategy);

    bool isSheetOpen() const { return sheetOpen_; }
    bool isSuppressed() const { return suppressed_; }
    bool isWaiting() const { return timer_.isActive(); }
    // The quiet time after the last pass (1200 ms); tests shorten it.
    void setDelay(int ms) { timer_.setInterval(ms); }

    // The label of a strategy in the result toast.
    static QString labelOf(ConflictMergeStrategy strategy);

Q_SIGNALS:
    void sheetOpened();

private:
    void watch();
    void onConflictsChanged();
    void onTimer();

    QPointer<QWidget> screen_;
    di::ProviderContainer* container_;
    QPointer<ConflictBanner> banner_;
    std::shared_ptr<LiveValue<QList<ConflictRecord>>> conflicts_;
    QMetaObject::Connection connection_;
    QTimer timer_;
    bool sheetOpen_ = false;
    bool suppressed_ = false;
};
