/*
 * Shows one paired device as a row: a coloured dot, the name, the ID, an optional note and a
 * status word. The optional PeerSyncState goes through shownOf(), which reduces it to one Shown
 * value; labelFor() and colorFor() both switch on that value, so word and colour follow the same
 * reading of the state. noteFor() bypasses it and takes the state's own texts. The dot asks for
 * its colour at each paint, while the status label holds a fixed colour that changeEvent() renews.
 */
#include "features/sync/ui/device_status_row.h"

#include "sync/merge_confirmation.h"
#include "sync/sync_engine.h"
#include "sync/transport/peer_transport.h"
#include "ui/color_role.h"
#include "ui/label.h"
#include "ui/long_press.h"
#include "ui/tinted_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// How a state is shown. The engine ends a device's turn as failed whenever no sync took place;
// the two cases in which the other device simply does not sync now are shown for what they are,
// and so are the two in which this device's data went out and the other never said whether it
// holds it (the result is unknown), or one half of a merge was done and the other was not.
enum class Shown { none, connecting, exchanging, synced, failed, offline, peerPaused, unknown, halfDone };

// Statuses other than failed map straight to their Shown value; failed is split further by its
// error text.
Shown shownOf(const std::optional<PeerSyncState>& state)
{
    if (!state)
        return Shown::none;
    switch (state->status) {
    case PeerSyncStatus::synced:
        return Shown::synced;
    case PeerSyncStatus::exchanging:
        return Shown::exchanging;
    case PeerSyncStatus::connecting:
        return Shown::connecting;
    case PeerSyncStatus::offline:
        return Shown::offline;
    case PeerSyncStatus::failed:
        // The cause is recognised by comparing the whole error text, so a text with anything added
        // no longer matches. An empty optional equals no string, so these comparisons need no
        // presence check.
        if (state->error == PeerTransport::remotePausedText())
            return Shown::peerPaused;
        if (state->error == PeerTransport::offlineText())
            return Shown::offline;
        if (state->error == SyncEngine::unconfirmedText()
            || state->error == MergeConfirmation::olderPeerText())
            return Shown::unknown;
        // Here the error is dereferenced, so its presence is tested first. A failure without an
        // error, or with a text that none of these tests recognise, ends as failed.
        if (state->error && MergeConfirmation::isUnfinished(*state->error))
            return Shown::halfDone;
        return Shown::failed;
    }
    return Shown::none;
}

// The small filled circle before the name.
class StatusDot : public QWidget {
public:
    explicit StatusDot(std::optional<PeerSyncState> state)
        : state_(std::move(state))
    {
        setFixedSize(10, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(DeviceStatusRow::colorFor(state_));
        // The half-pixel inset leaves a circle 9 pixels wide in the 10 pixel widget, so its
        // smoothed edge is not clipped.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    std::optional<PeerSyncState> state_;
};

} // namespace

// The body reads device_ and state_, not the parameters, which have been moved from by then.
DeviceStatusRow::DeviceStatusRow(PairedDevice device, std::optional<PeerSyncState> state, QWidget* parent)
    : QWidget(parent)
    , device_(std::move(device))
    , state_(std::move(state))
{
    setObjectName(QStringLiteral("DeviceStatusRow"));
    setAccessibleName(device_.deviceName);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(12);
    auto* dot = new StatusDot(state_);
    row->addWidget(dot, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new ui::Label(device_.deviceName, ui::TextStyle::body);
    name->setElided(true);
    texts->addWidget(name);
    id_ = new ui::Label(
        QStringLiteral("ID ") + device_.deviceId, ui::TextStyle::caption, ui::ColorRole::textSecondary);
    id_->setObjectName(QStringLiteral("DeviceId"));
    // Cutting in the middle keeps both ends of a long ID readable; the tooltip holds it whole.
    id_->setElided(true, Qt::ElideMiddle);
    id_->setToolTip(device_.deviceId);
    texts->addWidget(id_);
    note_ = new ui::Label(noteFor(state_), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    note_->setObjectName(QStringLiteral("DeviceNote"));
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_->setVisible(!note_->text().isEmpty());
    texts->addWidget(note_);
    row->addLayout(texts, 1);

    status_ = new ui::Label(labelFor(state_), ui::TextStyle::bodySmall);
    status_->setFixedColor(colorFor(state_));
    status_->setObjectName(QStringLiteral("DeviceStatus"));
    status_->setWordWrap(false);
    row->addWidget(status_, 0, Qt::AlignVCenter);

    // A long press only emits the signal; the row removes nothing itself.
    ui::LongPress::install(this, [this](QPoint) { Q_EMIT removeRequested(); });
}

QString DeviceStatusRow::statusText() const
{
    return status_->text();
}

void DeviceStatusRow::changeEvent(QEvent* event)
{
    // The label's colour is taken from the palette in use; a theme change takes it anew.
    if (event->type() == QEvent::PaletteChange)
        status_->setFixedColor(colorFor(state_));
    QWidget::changeEvent(event);
}

QString DeviceStatusRow::idText() const
{
    return id_->text();
}

QString DeviceStatusRow::noteText() const
{
    return note_->text();
}

QString DeviceStatusRow::labelFor(const std::optional<PeerSyncState>& state)
{
    switch (shownOf(state)) {
    case Shown::none:
        return QStringLiteral("未连接");
    case Shown::synced:
        return QStringLiteral("已同步");
    case Shown::exchanging:
        return QStringLiteral("同步中…");
    case Shown::connecting:
        return QStringLiteral("连接中…");
    case Shown::failed:
        return QStringLiteral("连接失败");
    case Shown::offline:
        return QStringLiteral("离线");
    case Shown::peerPaused:
        return QStringLiteral("对方已暂停");
    case Shown::unknown:
        return QStringLiteral("结果未知");
    case Shown::halfDone:
        return QStringLiteral("未完成");
    }
    // Reached only by a value outside the enumerators, since each case above returns; it reads
    // like an absent state.
    return QStringLiteral("未连接");
}

// Several states share a colour, so the word has to tell them apart. A failed status whose error
// is the offline text becomes offline and is drawn in the secondary text colour, not in danger.
QColor DeviceStatusRow::colorFor(const std::optional<PeerSyncState>& state)
{
    switch (shownOf(state)) {
    case Shown::synced:
        return ui::successColor();
    case Shown::exchanging:
    case Shown::connecting:
        return ui::color(ui::ColorRole::primary);
    case Shown::failed:
    case Shown::halfDone:
        return ui::color(ui::ColorRole::danger);
    case Shown::unknown:
        return ui::color(ui::ColorRole::warningText);
    case Shown::none:
    case Shown::offline:
    case Shown::peerPaused:
        return ui::color(ui::ColorRole::textSecondary);
    }
    return ui::color(ui::ColorRole::textSecondary);
}

// The error wins over the info, and an empty string counts as absent: an empty error with a filled
// info yields the info. The status plays no part, so a device shown as paused still has its error
// text as the note. An empty result makes the constructor hide the note line.
QString DeviceStatusRow::noteFor(const std::optional<PeerSyncState>& state)
{
    if (state && state->error && !state->error->isEmpty())
        return *state->error;
    if (state && state->info && !state->info->isEmpty())
        return *state->info;
    return {};
}
