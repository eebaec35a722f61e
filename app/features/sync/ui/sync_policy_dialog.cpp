/*
 * Builds and draws the card that puts one sync question to the user. The constructor stacks a
 * header above a scroll area with the info box, an option per policy and a closing hint. An option
 * turns a left click, Return, Enter or Space into clicked, and the dialog passes that on as chosen
 * with the option's policy; it neither answers the request nor closes itself. The owner asks
 * sizeWithin for the size, sets the geometry and then calls focusOption to hand over the keyboard.
 */
#include "features/sync/ui/sync_policy_dialog.h"

#include "features/sync/ui/data_loss_tag.h"
#include "features/sync/ui/sync_policy_role.h"
#include "sync/sync_policy_request.h"
#include "ui/color_role.h"
#include "ui/icon_view.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The card's right margin is 8 less than this. The header and the scrolled body each add the 8
// back, so their content ends 24 from the edge while the scroll area reaches to 16.
constexpr int kPadding = 24;

ui::Icon iconOf(SyncPolicy policy)
{
    switch (policy) {
    case SyncPolicy::merge:
        return ui::Icon::merge;
    case SyncPolicy::localWins:
        return ui::Icon::upload;
    case SyncPolicy::remoteWins:
        return ui::Icon::download;
    case SyncPolicy::none:
        return ui::Icon::pause;
    }
    // Reached just by a value that is none of the four enumerators; without a default label the
    // compiler can point out a policy the switch forgets.
    return ui::Icon::sync;
}

// What clashed or failed, on a box tinted with the danger colour.
class InfoBox : public QWidget {
public:
    explicit InfoBox(const SyncPolicyRequest& request)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(6);
        const auto line = [column](const QString& text) {
            auto* label = new ui::Label(text, ui::TextStyle::bodySmall);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(label);
        };
        if (request.isConflict()) {
            line(QStringLiteral("冲突来源：") + request.title());
            line(QStringLiteral("冲突详情：") + request.detail());
        } else {
            line(QStringLiteral("出错的同步方式：")
                + (request.method() == SyncMethod::cos ? QStringLiteral("腾讯云 COS")
                                                       : QStringLiteral("P2P 直连")));
            line(QStringLiteral("来源：") + request.title());
            line(QStringLiteral("错误详情：") + request.detail());
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor danger = ui::color(ui::ColorRole::danger);
        painter.setPen(QPen(ui::withAlpha(danger, 0.35), 1));
        painter.setBrush(ui::withAlpha(danger, 0.08));
        // A pen 1 wide is centred on its path, so the inset of 0.5 keeps the whole stroke inside
        // the widget: at the left edge it covers 0 to 1.
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::metrics::cardRadius, ui::metrics::cardRadius);
    }
};

} // namespace

SyncPolicyOption::SyncPolicyOption(SyncPolicy policy, QWidget* parent)
    : QWidget(parent)
    , policy_(policy)
{
    setObjectName(QStringLiteral("SyncPolicyOption_") + syncPolicyName(policy));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(syncPolicyLabel(policy));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(ui::metrics::spacing);
    head->addWidget(new ui::IconView(iconOf(policy), syncPolicyRole(policy), 20));
    head->addWidget(new ui::Label(syncPolicyLabel(policy), ui::TextStyle::titleSmall));
    if (syncPolicyLosesData(policy))
        head->addWidget(new DataLossTag);
    head->addStretch(1);
    column->addLayout(head);
    column->addWidget(
        new ui::Label(syncPolicyDescription(policy), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary));
}

void SyncPolicyOption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor accent = ui::color(syncPolicyRole(policy_));
    const QColor surface = ui::color(ui::ColorRole::surface);
    // The stroke is 1.2 wide on a path inset by 1, so it ends 0.4 from the widget's edge (1 - 0.6)
    // and is not clipped.
    painter.setPen(QPen(hovered_ || hasFocus() ? accent : ui::withAlpha(accent, 0.45), 1.2));
    painter.setBrush(surface);
    painter.drawRoundedRect(box, ui::metrics::cardRadius, ui::metrics::cardRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::paint::stateLayer(hovered_, pressed_, accent));
    painter.drawRoundedRect(box, ui::metrics::cardRadius, ui::metrics::cardRadius);
    if (hasFocus() && ui::paint::showsFocusRing(this))
        ui::paint::focusRing(painter, QRectF(rect()), ui::metrics::cardRadius + 1, surface);
}

void SyncPolicyOption::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void SyncPolicyOption::leaveEvent(QEvent*)
{
    hovered_ = false;
    // A press ends when the pointer leaves, so a release that comes later finds nothing to
    // complete.
    pressed_ = false;
    update();
}

void SyncPolicyOption::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    pressed_ = true;
    update();
}

void SyncPolicyOption::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = std::exchange(pressed_, false);
    update();
    // A click needs a left press here and a left release inside the option. Releasing the right
    // button while the left is held also clears the press, and nothing is emitted.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void SyncPolicyOption::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        Q_EMIT clicked();
        return;
    default:
        // The base class ignores the key, so it travels on to the parent widgets.
        QWidget::keyPressEvent(event);
    }
}

void SyncPolicyOption::focusInEvent(QFocusEvent* event)
{
    // Noted before the repaint is asked for, since paintEvent asks showsFocusRing whether to draw
    // the ring.
    ui::paint::noteFocusIn(this, event->reason());
    update();
    QWidget::focusInEvent(event);
}

void SyncPolicyOption::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

// The request must not be null, as it is read at once. The parameter has been moved from by the
// time the body runs, so the body uses request_.
SyncPolicyDialog::SyncPolicyDialog(std::shared_ptr<SyncPolicyRequest> request, QWidget* parent)
    : QWidget(parent)
    , request_(std::move(request))
{
    setObjectName(QStringLiteral("SyncPolicyDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding - 8, kPadding);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 8, 0);
    header->setSpacing(10);
    auto* warning = new ui::IconView(ui::Icon::warning, ui::ColorRole::danger, 22);
    header->addWidget(warning, 0, Qt::AlignTop);
    auto* title = new ui::Label(request_->isConflict() ? QStringLiteral("两端同步方案冲突，请选择本次方案")
                                                       : QStringLiteral("同步未完成，请选择处理方式"),
        ui::TextStyle::titleMedium);
    title->setObjectName(QStringLiteral("SyncPolicyDialogTitle"));
    header->addWidget(title, 1);
    column->addLayout(header);

    content_ = new QWidget;
    auto* body = new QVBoxLayout(content_);
    body->setContentsMargins(0, 0, 8, 0);
    body->setSpacing(10);
    body->addWidget(new InfoBox(*request_));
    body->addSpacing(4);
    body->addWidget(new ui::Label(QStringLiteral("这次要怎么处理？"), ui::TextStyle::titleSmall));
    int i = 0;
    for (SyncPolicy policy : kAllSyncPolicies) {
        auto* option = new SyncPolicyOption(policy);
        connect(option, &SyncPolicyOption::clicked, this, [this, policy] { Q_EMIT chosen(policy); });
        body->addWidget(option);
        // Filled in the order of kAllSyncPolicies but looked up by option() with the policy's
        // integer value, so that order must match the values 0 to 3, and the list can hold no more
        // than four.
        options_[i++] = option;
    }
    body->addSpacing(2);
    body->addWidget(new ui::Label(
        QStringLiteral(
            "提示：覆盖会删除另一端的部分对话，操作不可撤销。不确定的话选「智能合并」或「不同步」。"),
        ui::TextStyle::caption, ui::ColorRole::textSecondary));
    scroll_ = new ui::ScrollArea;
    scroll_->setWidget(content_);
    column->addWidget(scroll_, 1);
}

QWidget* SyncPolicyDialog::option(SyncPolicy policy) const
{
    return options_[int(policy)];
}

void SyncPolicyDialog::focusOption(SyncPolicy policy, Qt::FocusReason reason)
{
    QWidget* target = option(policy);
    target->setFocus(reason);
    // Keeps 8 pixels above and below the option in view as well, so it does not stick to the edge.
    scroll_->ensureWidgetVisible(target, 0, 8);
}

// Measures at the final width, since wrapped text grows taller as it gets narrower. With 1000 x
// 500 available the width is 460, the inner width 460 - 24 - 16 = 420, and the height 24 + header
// + 16 + body + 24, cut to 500. When it is cut, the body scrolls.
QSize SyncPolicyDialog::sizeWithin(const QSize& available) const
{
    const int width = std::min(kMaxWidth, available.width());
    const QMargins margins = layout()->contentsMargins();
    const int inner = width - margins.left() - margins.right();
    // Counts on the header being the layout's first item and the scroll area its only other one; a
    // further row would have to be added to the sum.
    const int headerHeight = layout()->itemAt(0)->layout()->totalHeightForWidth(inner);
    const int bodyHeight = content_->layout()->totalHeightForWidth(inner);
    const int wanted = margins.top() + headerHeight + layout()->spacing() + bodyHeight + margins.bottom();
    return { width, std::min({ kMaxHeight, available.height(), wanted }) };
}

void SyncPolicyDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is drawn when the background colour's lightness, on a scale of 0 to 255, is
    // below 128; on a lighter theme the card has no edge line.
    const bool dark = ui::color(ui::ColorRole::background).lightness() < 128;
    painter.setPen(dark ? QPen(ui::color(ui::ColorRole::outline), 1) : Qt::NoPen);
    painter.setBrush(ui::color(ui::ColorRole::surface));
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::metrics::dialogRadius, ui::metrics::dialogRadius);
}
