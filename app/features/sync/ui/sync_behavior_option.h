#pragma once

#include "sync/sync_policy.h"
#include "ui/card.h"

// One choice of the default sync behaviour: a tappable bordered box with a radio mark, the
// policy's label and description, and for the two overwrites the data-loss tag and their
// warning. Mark and border take the policy's colour; the chosen one has a thicker border and
// a light tint, the others a thin border at 40 %. Clicks arrive as the card's clicked().
class SyncBehaviorOption : public ui::Card {
    Q_OBJECT
public:
    explicit SyncBehaviorOption(SyncPolicy policy, QWidget* parent = nullptr);

    SyncPolicy policy() const { return policy_; }
    void setChosen(bool chosen);
    bool isChosen() const { return chosen_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SyncPolicy policy_;
    QWidget* mark_;
    bool chosen_ = false;
};
