#include "features/sync/ui/device_status_row.h"

#include "ui/color_role.h"
#include "ui/label.h"
#include "ui/long_press.h"
#include "ui/tinted_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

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
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    std::optional<PeerSyncState> state_;
};

} // namespace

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
    if (!state)
        return QStringLiteral("未连接");
    switch (state->status) {
    case PeerSyncStatus::synced:
        return QStringLiteral("已同步");
    case PeerSyncStatus::exchanging:
        return QStringLiteral("同步中…");
    case PeerSyncStatus::connecting:
        return QStringLiteral("连接中…");
    case PeerSyncStatus::failed:
        return QStringLiteral("连接失败");
    case PeerSyncStatus::offline:
        return QStringLiteral("离线");
    }
    return QStringLiteral("未连接");
}

QColor DeviceStatusRow::colorFor(const std::optional<PeerSyncState>& state)
{
    if (!state)
        return ui::color(ui::ColorRole::textSecondary);
    switch (state->status) {
    case PeerSyncStatus::synced:
        return ui::successColor();
    case PeerSyncStatus::exchanging:
    case PeerSyncStatus::connecting:
        return ui::color(ui::ColorRole::primary);
    case PeerSyncStatus::failed:
        return ui::color(ui::ColorRole::danger);
    case PeerSyncStatus::offline:
        return ui::color(ui::ColorRole::textSecondary);
    }
    return ui::color(ui::ColorRole::textSecondary);
}

QString DeviceStatusRow::noteFor(const std::optional<PeerSyncState>& state)
{
    if (state && state->error && !state->error->isEmpty())
        return *state->error;
    if (state && state->info && !state->info->isEmpty())
        return *state->info;
    return {};
}
