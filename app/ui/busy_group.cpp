#include "ui/busy_group.h"

#include "ui/button.h"
#include "ui/icon_button.h"

#include <QDebug>

#include <exception>
#include <utility>

namespace ui {

BusyGroup::BusyGroup(QObject* parent)
    : QObject(parent)
{
}

void BusyGroup::bind(QAbstractButton* button, Action action)
{
    QPointer<QAbstractButton> pressed(button);
    connect(button, &QAbstractButton::clicked, this, [this, pressed, action] {
        if (pressed)
            run(pressed, action);
    });
}

bool BusyGroup::run(QAbstractButton* shown, Action action)
{
    if (busy_)
        return false;
    // Busy before the action's first wait: a press that arrives meanwhile finds the button
    // disabled and the group taken.
    busy_ = true;
    shown_ = shown;
    setButtonBusy(shown, true);
    Q_EMIT busyChanged(true);
    runAction(QPointer<BusyGroup>(this), std::move(action));
    return true;
}

QCoro::Task<void> BusyGroup::runAction(QPointer<BusyGroup> group, Action action)
{
    try {
        auto running = action();
        co_await std::move(running);
    } catch (const std::exception& e) {
        // The action reports its own outcome; one that escaped still ends the busy state.
        qWarning("A long action ended with an error it did not report: %s", e.what());
    }
    if (group)
        group->finish();
}

void BusyGroup::finish()
{
    if (!busy_)
        return;
    busy_ = false;
    setButtonBusy(std::exchange(shown_, nullptr), false);
    Q_EMIT busyChanged(false);
}

void BusyGroup::setButtonBusy(QAbstractButton* button, bool busy)
{
    if (auto* kit = qobject_cast<Button*>(button))
        kit->setBusy(busy);
    else if (auto* icon = qobject_cast<IconButton*>(button))
        icon->setBusy(busy);
    else if (button)
        button->setEnabled(!busy);
}

} // namespace ui
