#pragma once

#include "features/settings/ui/settings_section.h"
#include "sync/sync_policy.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>

class SyncBehaviorOption;

namespace di {
class ProviderContainer;
}

namespace ui {
class Label;
}

// The block "默认同步行为" of the global settings: the policy both sync paths follow without
// asking, one option per policy. A tap stores it (also the one already chosen) and says so.
class SyncBehaviorSection : public SettingsSection {
    Q_OBJECT
public:
    explicit SyncBehaviorSection(di::ProviderContainer* container, QWidget* parent = nullptr);

    SyncBehaviorOption* option(SyncPolicy policy) const;
    QString noteText() const;

    QCoro::Task<void> choose(SyncPolicy policy);

Q_SIGNALS:
    // A choice has been handled, stored or not (for tests).
    void choiceFinished();

private:
    void refresh();

    QPointer<di::ProviderContainer> container_;
    QList<SyncBehaviorOption*> options_;
    ui::Label* note_;
};
