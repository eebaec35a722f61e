/*
 * Draws one memory as a card and turns its buttons into writes to the memory store. The
 * constructor fills the widgets once from the tile's own copy of the memory, and no method here
 * changes that copy or the shown figures afterwards. Lock, delete and a confirmed edit all end in
 * store(), which is static and works on copies and a guarded container, so a write that has begun
 * can finish after the tile is gone. Toggling the selection never touches the store; it only calls
 * the callback the tile was given.
 */
#include "features/memory/ui/memory_tile.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "data/store/important_memory_store.h"
#include "features/memory/ui/memory_tag_chip.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/check_box.h"
#include "ui/chip.h"
#include "ui/dialog.h"
#include "ui/flow_layout.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/long_press.h"
#include "ui/slider.h"
#include "ui/text_area.h"
#include "ui/text_field.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A compact figure chip: optional icon, small text, its own tooltip.
ui::Chip* figureChip(const QString& text, std::optional<ui::Icon> icon = {}, const QString& toolTip = {})
{
    // Made without a parent: the flow layout hands it to the card once that layout is added to the
    // card's column.
    auto* chip = new ui::Chip(text, ui::Chip::Kind::tag);
    if (icon)
        chip->setIcon(*icon);
    // Tag chips let the mouse pass through, and such a widget gets no hover and so shows no
    // tooltip. Only a chip that has a tooltip takes mouse events.
    if (!toolTip.isEmpty()) {
        chip->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        chip->setToolTip(toolTip);
    }
    return chip;
}

} // namespace

MemoryTile::MemoryTile(di::ProviderContainer* container, ImportantMemory memory, bool selected,
    bool selectionMode, std::function<void()> onToggle, QWidget* parent)
    : ui::Card(parent)
    , container_(container)
    , memory_(std::move(memory))
    , selectionMode_(selectionMode)
    , onToggle_(std::move(onToggle))
{
    setObjectName(QStringLiteral("MemoryTile"));
    setPadding(12);
    setSelected(selected);
    column()->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    if (selectionMode_) {
        check_ = new ui::CheckBox;
        check_->setChecked(selected);
        // Listens to clicked, which setChecked() never emits, so showing the initial state cannot
        // toggle the selection. The callback may be empty and is tested before each call.
        connect(check_, &QAbstractButton::clicked, this, [this] {
            if (onToggle_)
                onToggle_();
        });
        top->addWidget(check_, 0, Qt::AlignTop);
    }
    // The label shows three lines at most; the tooltip carries the whole summary.
    summary_ = new ui::Label(memory_.summary());
    summary_->setMaxLines(3);
    summary_->setToolTip(memory_.summary());
    top->addWidget(summary_, 1, Qt::AlignTop);
    if (memory_.locked()) {
        lockMark_ = new ui::IconView(ui::Icon::lock, ui::ColorRole::primary, 16);
        top->addWidget(lockMark_, 0, Qt::AlignTop);
    }
    column()->addLayout(top);

    auto* figures = new ui::FlowLayout(6, 6);
    // One decimal here, two in the edit dialog: a weight of 0.93 reads 0.9 on the chip.
    figures->addWidget(figureChip(QStringLiteral("重要度 ") + QString::number(memory_.importance(), 'f', 1)));
    figures->addWidget(figureChip(timeLabelOf(memory_.createdAt()), ui::Icon::clock));
    if (memory_.lastUsedAt())
        figures->addWidget(figureChip(QStringLiteral("最近 ") + timeLabelOf(*memory_.lastUsedAt()),
            ui::Icon::history, QStringLiteral("最近一次出现/被调用，越久没提起权重越低")));
    if (memory_.reextractCount() > 0)
        figures->addWidget(figureChip(QStringLiteral("调用 ×") + QString::number(memory_.reextractCount()),
            {}, QStringLiteral("被调用次数，越多记得越牢、权重越高")));
    // The bound is that of the lowest tier in tierText(), so the chip appears just for memories
    // called 次要: 0.65 gets it, 0.7 does not. The decayed weight is worked out for the moment the
    // tile is built and does not move while the tile stays.
    if (memory_.importance() < 0.7) {
        const QString effective
            = QString::number(memory_.effectiveImportance(Clock::instance().nowUtc()), 'f', 2);
        figures->addWidget(figureChip(
            QStringLiteral("有效 ") + effective, {}, QStringLiteral("时间衰减后有效权重 ") + effective));
    }
    for (const QString& tag : memory_.tags())
        figures->addWidget(new MemoryTagChip(tag));
    // Collected from the layout after the last insertion, so chips_ keeps the shown order for
    // chipTexts(). The list owns nothing; the chips belong to the card.
    for (int i = 0; i < figures->count(); ++i)
        chips_ << figures->itemAt(i)->widget();
    column()->addLayout(figures);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    lock_ = new ui::IconButton(memory_.locked() ? ui::Icon::lock : ui::Icon::lockOpen,
        memory_.locked() ? QStringLiteral("解锁（允许整理）") : QStringLiteral("锁定（整理时跳过）"));
    lock_->setSize(ui::IconButton::Size::small);
    if (memory_.locked())
        lock_->setRole(ui::ColorRole::primary);
    edit_ = new ui::IconButton(ui::Icon::edit, QStringLiteral("编辑"));
    edit_->setSize(ui::IconButton::Size::small);
    delete_ = new ui::IconButton(ui::Icon::deleteItem, QStringLiteral("删除"));
    delete_->setSize(ui::IconButton::Size::small);
    delete_->setRole(ui::ColorRole::danger);
    actions->addWidget(lock_);
    actions->addWidget(edit_);
    actions->addWidget(delete_);
    column()->addLayout(actions);
    // The handlers drop the returned task. A QCoro task starts at once and runs on without its
    // handle, so nobody would see an exception from it; store() therefore swallows its own.
    connect(lock_, &QAbstractButton::clicked, this, [this] { toggleLock(); });
    connect(edit_, &QAbstractButton::clicked, this, [this] { edit(); });
    connect(delete_, &QAbstractButton::clicked, this, [this] { remove(); });

    ui::LongPress::install(this, [this](QPoint) {
        if (onToggle_)
            onToggle_();
    });
}

QString MemoryTile::timeLabelOf(const QDateTime& time, const QDateTime& now)
{
    const QDateTime local = time.toLocalTime();
    // msecsTo() compares instants, so the time zones of the two values do not matter; the local
    // time is needed only for the printed hour and date.
    const qint64 ms = local.msecsTo(now);
    // Whole hours and days, cut toward zero, so every future time reads as just now.
    if (ms / 3600000 < 1)
        return QStringLiteral("刚刚");
    // Counts spans of 24 hours, not calendar dates: 30 hours is 108000000 ms, which divides to 1
    // and reads 昨天, while 5 hours divides to 0 and prints the clock time.
    const qint64 days = ms / 86400000;
    if (days == 0)
        return QStringLiteral("今天 ") + local.toString(QStringLiteral("HH:mm"));
    if (days == 1)
        return QStringLiteral("昨天");
    if (days < 7)
        return QString::number(days) + QStringLiteral(" 天前");
    return local.toString(QStringLiteral("yyyy-MM-dd"));
}

QString MemoryTile::timeLabelOf(const QDateTime& time)
{
    return timeLabelOf(time, Clock::instance().nowLocal());
}

QString MemoryTile::tierText(double weight)
{
    // Tested from the highest bound down, and each bound belongs to the tier above it: 0.85 is a
    // core anchor, 0.84 only important, 0.69 minor.
    if (weight >= 0.85)
        return QStringLiteral("核心锚点：整理与衰减都会特别保护");
    if (weight >= 0.7)
        return QStringLiteral("重要：仍会被整理，但不易被删");
    return QStringLiteral("次要：随时间衰减，优先被整理掉");
}

QStringList MemoryTile::parseTags(const QString& text)
{
    QStringList tags;
    // "a, ,b," splits into "a", " ", "b" and "", which leaves a and b. An empty text gives an
    // empty list, and a repeated tag is kept twice.
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString tag = piece.trimmed();
        if (!tag.isEmpty())
            tags << tag;
    }
    return tags;
}

QStringList MemoryTile::chipTexts() const
{
    QStringList texts;
    for (QWidget* chip : chips_) {
        // The tag chip is tested first because it is a button too, and its text() may be cut with
        // an ellipsis, while tag() returns the whole tag.
        if (auto* tag = qobject_cast<MemoryTagChip*>(chip))
            texts << tag->tag();
        else if (auto* button = qobject_cast<QAbstractButton*>(chip))
            texts << button->text();
    }
    return texts;
}

void MemoryTile::mousePressEvent(QMouseEvent* event)
{
    // The card's own handling runs first. Accepting the press afterwards makes this widget the one
    // that receives the matching release; an ignored press would go on to the parent, and the
    // release with it.
    ui::Card::mousePressEvent(event);
    if (selectionMode_ && event->button() == Qt::LeftButton)
        event->accept();
}

// A release outside the card toggles nothing, so a press can be taken back by dragging away before
// letting go.
void MemoryTile::mouseReleaseEvent(QMouseEvent* event)
{
    ui::Card::mouseReleaseEvent(event);
    // While a selection exists a plain click toggles too, as the section's hint says.
    if (selectionMode_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && onToggle_)
        onToggle_();
}

// Uses no member of a tile. Its arguments are copies held by the coroutine, and the container is a
// guarded pointer that turns null when the container is destroyed.
QCoro::Task<void> MemoryTile::store(
    QPointer<di::ProviderContainer> container, ImportantMemory memory, ImportantMemory::Edit changes)
{
    if (!container)
        co_return;
    try {
        auto identifying = container->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(identifying);
        // The container can go while the identity is being read, so it is tested again before its
        // next use.
        if (!container)
            co_return;
        auto opening = container->readAsync(memoryStoreProvider);
        // The shared pointer keeps the store alive through the write, even if the container is
        // destroyed meanwhile.
        std::shared_ptr<ImportantMemoryStore> store = co_await std::move(opening);
        auto saving = store->insertOrMerge(memory.edit(identity.deviceId, changes));
        co_await std::move(saving);
    } catch (...) {
        // A failed write shows nothing; the stored memory stays as it was.
    }
}

QCoro::Task<void> MemoryTile::toggleLock()
{
    // Only the named field is set; the others keep their defaults. The new state is the opposite
    // of the tile's copy, not of a fresh read from the store.
    auto storing = store(container_, memory_, { .newLocked = !memory_.locked() });
    co_await std::move(storing);
}

QCoro::Task<void> MemoryTile::remove()
{
    // Deleting is an edit that marks the memory as deleted, and it takes the same insert-or-merge
    // path as the other changes.
    auto storing = store(container_, memory_, { .newDeleted = true });
    co_await std::move(storing);
}

QCoro::Task<void> MemoryTile::edit()
{
    // Both copies are taken before the dialog is awaited. The tile may be destroyed while the
    // dialog is open, so the code after the wait uses these locals and the static store(), never a
    // member.
    QPointer<di::ProviderContainer> container(container_);
    const ImportantMemory memory = memory_;
    auto* dialog = new ui::Dialog(this, QStringLiteral("编辑记忆点"));
    dialog->setPanelWidth(460);
    auto* summary = new ui::TextArea;
    summary->setLineRange(2, 3);
    summary->setText(memory.summary());
    dialog->body()->addWidget(summary);
    auto* tags = new ui::TextField(QStringLiteral("标签（逗号分隔）"));
    tags->setText(memory.tags().join(QStringLiteral(", ")));
    dialog->body()->addWidget(tags);
    dialog->body()->addWidget(new ui::Label(QStringLiteral("记忆点权重"), ui::TextStyle::bodySmall));
    auto* weightRow = new QHBoxLayout;
    auto* slider = new ui::Slider;
    slider->setObjectName(QStringLiteral("weightSlider"));
    slider->setSteps(0.0, 1.0, 20);
    slider->setRealValue(memory.importance());
    auto* value = new ui::Label(QString::number(memory.importance(), 'f', 2), ui::TextStyle::titleSmall);
    value->setObjectName(QStringLiteral("weightValue"));
    value->setWordWrap(false);
    weightRow->addWidget(slider, 1);
    weightRow->addWidget(value);
    dialog->body()->addLayout(weightRow);
    auto* tier
        = new ui::Label(tierText(memory.importance()), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    tier->setObjectName(QStringLiteral("weightTier"));
    dialog->body()->addWidget(tier);
    // The weight keeps the stored value until the slider moves, so an untouched 0.93 stays 0.93.
    auto weight = std::make_shared<double>(memory.importance());
    // The weight is shared between this handler and the waiting coroutine. Rounding to two
    // decimals removes floating-point residue, so 0.30000000000000004 is stored as 0.3 and equals
    // what the label shows. With the dialog as context, the handler cannot run once the dialog and
    // its labels are gone.
    connect(slider, &ui::Slider::realValueChanged, dialog, [weight, value, tier](double v) {
        *weight = std::round(v * 100) / 100;
        value->setText(QString::number(*weight, 'f', 2));
        tier->setText(tierText(*weight));
    });
    dialog->addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);
    dialog->addAction(QStringLiteral("保存"), ui::Button::Kind::filled, ui::ModalLayer::Accepted, true);
    // A guarded pointer, so editDialog() returns null by itself once the dialog is deleted.
    dialog_ = dialog;
    dialog->open();
    summary->editor()->setFocus();
    // The texts are read as the dialog closes, before it deletes its fields.
    auto texts = std::make_shared<std::pair<QString, QString>>();
    connect(dialog, &ui::ModalLayer::finished, dialog, [texts, summary, tags] {
        *texts = { summary->text(), tags->text() };
    });
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int answer = co_await std::move(waiting);
    // From here the dialog and its fields may no longer exist, so only the shared weight and texts
    // are read.
    const double chosen = *weight;
    const QString newSummary = texts->first.trimmed();
    const QStringList newTags = parseTags(texts->second);
    // Cancelling drops the parsed values here, before any write. A container lost during the wait
    // ends the edit the same way.
    if (answer != ui::ModalLayer::Accepted || !container)
        co_return;
    // Stored as they stand: an emptied summary is the user's choice.
    auto storing
        = store(container, memory, { .newSummary = newSummary, .newTags = newTags, .newImportance = chosen });
    co_await std::move(storing);
}
