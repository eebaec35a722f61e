/*
 * Lays out one sync policy as a clickable card and paints its border, tint and mark according to
 * whether it is chosen. The single flag chosen_ drives that look: the mark holds a reference to
 * it, so setChosen writes it once and asks both widgets to repaint. A click changes nothing here
 * by itself; the owner decides and calls setChosen.
 */
#include "features/sync/ui/sync_behavior_option.h"

#include "features/sync/ui/data_loss_tag.h"
#include "features/sync/ui/sync_policy_role.h"
#include "ui/kit_paint.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The round mark of the option in the policy's colour: a ring, with a dot when chosen.
class PolicyMark : public QWidget {
public:
    // Reads the owner's flag at paint time instead of keeping a copy, so a change shows only after
    // update() is called on the mark, and the flag must live as long as the mark can paint.
    PolicyMark(SyncPolicy policy, const bool& chosen)
        : policy_(policy)
        , chosen_(chosen)
    {
        setFixedSize(18, 18);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ui::color(syncPolicyRole(policy_));
        // A stroke straddles its path, so the inset leaves room for its outer half: the 18 px
        // widget gets a 16 px ring, and half of the 1.8 pen, 0.9, stays within the 1 px margin.
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(accent, 1.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        if (chosen_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            painter.drawEllipse(ring.center(), 4.5, 4.5);
        }
    }

private:
    SyncPolicy policy_;
    const bool& chosen_;
};

} // namespace

SyncBehaviorOption::SyncBehaviorOption(SyncPolicy policy, QWidget* parent)
    : ui::Card(parent)
    , policy_(policy)
{
    setObjectName(QStringLiteral("SyncBehaviorOption_") + syncPolicyName(policy));
    setClickable(true);
    setAccessibleName(syncPolicyLabel(policy));
    setPadding(12);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    mark_ = new PolicyMark(policy, chosen_);
    row->addWidget(mark_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new ui::Label(syncPolicyLabel(policy), ui::TextStyle::titleSmall));
    if (syncPolicyLosesData(policy))
        head->addWidget(new DataLossTag);
    head->addStretch(1);
    texts->addLayout(head);
    texts->addWidget(
        new ui::Label(syncPolicyDescription(policy), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
    if (syncPolicyLosesData(policy)) {
        auto* hint = new ui::Label(overwriteHint(policy), ui::TextStyle::caption, ui::ColorRole::danger);
        hint->setObjectName(QStringLiteral("OverwriteHint"));
        texts->addWidget(hint);
    }
    row->addLayout(texts, 1);
    column()->addLayout(row);
}

void SyncBehaviorOption::setChosen(bool chosen)
{
    chosen_ = chosen;
    mark_->update();
    update();
}

// Does not call the base class, so whatever the card should show beneath its children has to be
// drawn here, from the fill up to the focus ring.
void SyncBehaviorOption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = ui::metrics::cardRadius;
    const QColor accent = ui::color(syncPolicyRole(policy_));
    const QColor surface = ui::color(ui::ColorRole::surface);
    const qreal width = chosen_ ? 2.0 : 1.0;
    // Pulled in by half the pen, 1 px when chosen and 0.5 px otherwise, so either border ends at
    // the widget's edge and the thicker one grows inwards without moving the layout.
    const QRectF area = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(chosen_ ? accent : ui::withAlpha(accent, 0.4), width));
    painter.setBrush(chosen_ ? ui::blend(surface, accent, 0.08) : surface);
    painter.drawRoundedRect(area, radius, radius);
    const QColor layer = ui::paint::stateLayer(underMouse(), false, accent);
    if (layer.alpha() && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawRoundedRect(area, radius, radius);
    }
    if (hasFocus() && ui::paint::showsFocusRing(this))
        ui::paint::focusRing(painter, QRectF(rect()), radius, Qt::transparent);
}
