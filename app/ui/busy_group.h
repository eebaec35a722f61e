#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

namespace ui {

// The long actions of one view (a backup, a restore, a sync, an export, an import, a pairing):
// one runs at a time, and each press starts its action once. From the press until the action
// has ended, however it ends, the pressed button is busy (disabled, a spinner in place of its
// icon: Button::setBusy, IconButton::setBusy) and so is the group; the view greys its other
// controls on busyChanged. A press while busy does nothing, and the second press of a double
// click never starts the action again, even when the first was over before it came: a button
// arms its DoubleClickGuard when its busy state ends.
//
//   actions_ = new ui::BusyGroup(this);
//   actions_->bind(backupNow_, [this] { return manualBackup(); });
//   connect(actions_, &ui::BusyGroup::busyChanged, this, &View::refresh);
//
// The action is a coroutine of the view: it re-checks the view with a QPointer after each wait,
// as every coroutine of a widget does; the group outlives nothing it does not own.
class BusyGroup : public QObject {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>()>;

    explicit BusyGroup(QObject* parent = nullptr);

    // Runs `action` on each press of `button` (a ui::Button or ui::IconButton; another button is
    // only disabled while busy).
    void bind(QAbstractButton* button, Action action);
    // Starts `action` at once, showing `shown` busy (none: only the group), unless an action of
    // the group runs: then nothing starts and the answer is false.
    bool run(QAbstractButton* shown, Action action);
    bool isBusy() const { return busy_; }
    // The button of the running action, while it exists.
    QAbstractButton* runningButton() const { return shown_; }

    // A button's busy look, whichever of the kit's buttons it is.
    static void setButtonBusy(QAbstractButton* button, bool busy);

Q_SIGNALS:
    void busyChanged(bool busy);

private:
    static QCoro::Task<void> runAction(QPointer<BusyGroup> group, Action action);
    void finish();

    bool busy_ = false;
    QPointer<QAbstractButton> shown_;
};

} // namespace ui
