/*
 * Shows and saves the three memory settings, and clears low-importance memories of one
 * conversation. The member values are the source of truth: slider handlers and the initial load
 * write them, and showValues() then redraws lines, handles and tooltips from them. Saving stores a
 * snapshot and invalidates the settings provider, so later readers see it. The clearing action
 * uses the threshold on screen, saved or not. The coroutines may outlast the card, so they check a
 * QPointer before using it after a wait.
 */
#include "features/memory/ui/memory_settings_card.h"

#include "ai/memory_settings.h"
#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "data/store/important_memory_store.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/slider.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace {

ui::Label* note(const QString& text, ui::ColorRole role)
{
    return new ui::Label(text, ui::TextStyle::caption, role);
}

QString percent(double ratio)
{
    return QString::number(std::lround(ratio * 100)) + QStringLiteral("%");
}

} // namespace

MemorySettingsCard::MemorySettingsCard(
    di::ProviderContainer* container, const QString& conversationId, QWidget* parent)
    : ui::Card(parent)
    , container_(container)
    , conversationId_(conversationId)
    , keepLine_(new ui::Label({}, ui::TextStyle::bodySmall))
    , charsLine_(new ui::Label({}, ui::TextStyle::bodySmall))
    , importanceLine_(new ui::Label({}, ui::TextStyle::bodySmall))
    , keepSlider_(new ui::Slider)
    , charsSlider_(new ui::Slider)
    , importanceSlider_(new ui::Slider)
    , save_(new ui::Button(QStringLiteral("保存设置"), ui::Button::Kind::outlined))
    , filter_(new ui::Button(QStringLiteral("按筛值清除"), ui::Button::Kind::outlined))
{
    setObjectName(QStringLiteral("MemorySettingsCard"));
    setPadding(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ui::IconView(ui::Icon::tune, ui::ColorRole::primary, 18));
    header->addWidget(new ui::Label(QStringLiteral("记忆点设置"), ui::TextStyle::titleSmall), 1);
    column()->addLayout(header);

    // The last argument is the number of steps, not their size: (1.0 - 0.1) / 9 gives 0.1, (100 -
    // 5) / 19 gives 5, and (0.9 - 0.1) / 8 gives 0.1.
    keepSlider_->setSteps(0.1, 1.0, 9);
    charsSlider_->setSteps(5, 100, 19);
    importanceSlider_->setSteps(0.1, 0.9, 8);

    column()->addWidget(keepLine_);
    column()->addWidget(keepSlider_);
    column()->addWidget(
        note(QStringLiteral("越低越狠：整理记忆点时压到原体积的比例。"), ui::ColorRole::textSecondary));
    column()->addSpacing(4);
    column()->addWidget(charsLine_);
    column()->addWidget(charsSlider_);
    column()->addWidget(note(QStringLiteral("会告诉大模型：字数预算越紧，模型越会残酷取舍真正重要的内容。"),
        ui::ColorRole::primary));
    column()->addSpacing(4);
    column()->addWidget(importanceLine_);
    column()->addWidget(importanceSlider_);
    column()->addWidget(
        note(QStringLiteral("不会告诉大模型：仅用于本地一键清除低重要度记忆点，避免模型钻空子抬分。"),
            ui::ColorRole::textSecondary));

    save_->setIcon(ui::Icon::save);
    filter_->setIcon(ui::Icon::deleteItem);
    filter_->setTintRole(ui::ColorRole::danger);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(save_, 1);
    buttons->addWidget(filter_, 1);
    column()->addSpacing(4);
    column()->addLayout(buttons);

    // Puts the defaults on screen (50%, 20 characters, 0.50) before the handlers are connected;
    // load() replaces them when the saved settings arrive.
    showValues();
    connect(keepSlider_, &ui::Slider::realValueChanged, this, [this](double v) {
        // Held to the step's two decimals, so 30% stays exactly 0.3 and matches the curation chips.
        keepRatio_ = std::round(v * 100) / 100;
        showValues();
    });
    connect(charsSlider_, &ui::Slider::realValueChanged, this, [this](double v) {
        // Rounded because a slider position calculated in floating point can fall just below the
        // whole number, and a plain cast would turn 19.999 into 19.
        maxChars_ = int(std::lround(v));
        showValues();
    });
    connect(importanceSlider_, &ui::Slider::realValueChanged, this, [this](double v) {
        // Removes floating-point residue, so a position such as 0.30000000000000004 becomes 0.3.
        // The threshold compared in applyFilter() is then the same two-decimal figure the user
        // reads.
        minImportance_ = std::round(v * 100) / 100;
        showValues();
    });
    connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
    connect(filter_, &QAbstractButton::clicked, this, [this] { applyFilter(); });
    load();
}

void MemorySettingsCard::showValues()
{
    keepLine_->setText(QStringLiteral("严厉度（整理压缩比例）：") + percent(keepRatio_));
    charsLine_->setText(
        QStringLiteral("单条最长字数：") + QString::number(maxChars_) + QStringLiteral(" 字"));
    importanceLine_->setText(QStringLiteral("重要度筛：") + QString::number(minImportance_, 'f', 2));
    // Without the blockers, moving a handle here could emit realValueChanged and re-enter this
    // method through its handler. It could also overwrite a value outside the range: a saved limit
    // of 150 would come back from the slider as 100.
    const QSignalBlocker a(keepSlider_), b(charsSlider_), c(importanceSlider_);
    // A value saved outside a slider's range shows on its line as it is; the handle rests at the
    // nearest end.
    keepSlider_->setRealValue(keepRatio_);
    charsSlider_->setRealValue(maxChars_);
    importanceSlider_->setRealValue(minImportance_);
    keepSlider_->setToolTip(percent(keepRatio_));
    charsSlider_->setToolTip(QString::number(maxChars_) + QStringLiteral(" 字"));
    importanceSlider_->setToolTip(QString::number(minImportance_, 'f', 2));
    // The button follows saving_ on each redraw, so a slider moved during a save can't enable it
    // early.
    save_->setEnabled(!saving_);
}

// Copies the saved settings into the members once and redraws through showValues(), whose blockers
// keep the slider handlers from running.
QCoro::Task<void> MemorySettingsCard::load()
{
    QPointer<MemorySettingsCard> self(this);
    try {
        auto reading = container_->readAsync(memorySettingsProvider);
        const MemorySettings saved = co_await std::move(reading);
        if (!self || loaded_)
            co_return;
        keepRatio_ = saved.keepRatio;
        maxChars_ = int(saved.maxSummaryChars);
        minImportance_ = saved.minImportanceKeep;
        loaded_ = true;
        showValues();
    } catch (...) {
        // The defaults stay on screen.
    }
}

QCoro::Task<void> MemorySettingsCard::save()
{
    QPointer<MemorySettingsCard> self(this);
    QPointer<di::ProviderContainer> container(container_);
    // Set and shown before the first wait, so a second click can't start another save while this
    // one is running.
    saving_ = true;
    showValues();
    // Initialised by position: keep ratio, length limit, importance threshold. Being a snapshot,
    // it leaves out slider moves made while the save is running; those stay on screen unsaved.
    const MemorySettings settings { keepRatio_, maxChars_, minImportance_ };
    try {
        auto reading = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(reading);
        auto saving = repository->saveMemorySettings(settings);
        const bool saved = co_await std::move(saving);
        if (!saved)
            co_return;
        // Comes before the check on the card because the stored settings have changed whether or
        // not the card still exists. The curation question reads this provider for its starting
        // ratio.
        if (container)
            container->invalidate(memorySettingsProvider);
        if (!self)
            co_return;
        saving_ = false;
        showValues();
        showAppToast(self, QStringLiteral("记忆点设置已保存"));
    } catch (...) {
        // The button stays disabled until the card is shown anew.
    }
}

// Asks first, then reads the conversation's memories and deletes the matching ones one after
// another. Because the list is read after the answer, it reflects the store at that time and not
// when the button was pressed.
QCoro::Task<void> MemorySettingsCard::applyFilter()
{
    QPointer<MemorySettingsCard> self(this);
    QPointer<di::ProviderContainer> container(container_);
    const QString conversationId = conversationId_;
    // Fixed before the question, so the number the user confirms is the one applied, even if the
    // slider's value changes afterwards.
    const double threshold = minImportance_;
    auto asking = ui::ConfirmDialog::ask(this,
        { .title = QStringLiteral("按重要度筛清除？"),
            .message = QStringLiteral("将删除本会话中重要度低于 ") + QString::number(threshold, 'f', 2)
                + QStringLiteral(" 的记忆点。\n此筛值只对本地清理生效、从未告诉过大模型，所以模型不会把无关内"
                                 "容抬高分数来躲避它。\n"
                                 "操作不可撤销（如需回退请用备份）。"),
            .confirmText = QStringLiteral("确认清除"),
            .destructive = true });
    const bool yes = co_await std::move(asking);
    // Just the container is required here. Once confirmed, the clearing goes on without the card,
    // which is needed again only for the closing toast.
    if (!yes || !container)
        co_return;
    int removed = 0;
    try {
        auto opening = container->readAsync(memoryStoreProvider);
        std::shared_ptr<ImportantMemoryStore> store = co_await std::move(opening);
        auto reading = store->readAll(conversationId);
        const QList<ImportantMemory> memories = co_await std::move(reading);
        for (const ImportantMemory& memory : memories) {
            // Locked memories stay whatever their importance. The comparison is strict: with a
            // threshold of 0.50, a memory at 0.50 is kept and one at 0.49 is deleted.
            if (memory.locked() || !(memory.importance() < threshold))
                continue;
            // Marked deleted rather than dropped, so a sync from another device cannot revive it.
            auto deleting = store->deleteMemory(memory.id());
            // Each deletion is awaited before it is counted, so the toast reports deletions that
            // completed, not the number of candidates.
            co_await std::move(deleting);
            ++removed;
        }
    } catch (...) {
        co_return;
    }
    if (self)
        showAppToast(
            self, QStringLiteral("已按重要度筛清除 ") + QString::number(removed) + QStringLiteral(" 条"));
}
