/*
 * Lets the user tune how a conversation's older history is folded, and runs or undoes the folding
 * through a shared controller. Edits go into draft_ and call refresh, which redraws the controls
 * from the draft, the controller's state and three live values (settings, messages, view). The
 * draft is filled once from the stored settings and goes back to them on a save or just before a
 * compression. Token estimates run apart from this, behind a short timer, and come back as a state
 * change of the controller. The sheet can close during any wait, so the coroutines hold their own
 * reference to the controller and check a QPointer before they touch the sheet again.
 */
#include "features/conversation_settings/ui/compression_sheet.h"

#include "ai/context/context_compressor.h"
#include "ai/failure_text.h"
#include "ai/model_catalog.h"
#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "data/models/compression_level.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/compression_controller.h"
#include "features/conversation_settings/ui/compression_ratio_slider.h"
#include "features/conversation_settings/ui/compression_usage_card.h"
#include "features/conversation_settings/ui/view_conflict_banner.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/confirm_dialog.h"
#include "ui/divider.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/scroll_bars.h"
#include "ui/sheet_header.h"
#include "ui/slider.h"
#include "ui/toggle_switch.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Stands in as the limit until the settings have arrived, and afterwards for a conversation that
// stores no limit of its own.
constexpr qint64 defaultContextLimit = 64000;

ui::Label* caption(const QString& text)
{
    return new ui::Label(text, ui::TextStyle::titleSmall);
}

ui::Label* secondaryText(const QString& text)
{
    return new ui::Label(text, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
}

ui::Card* noteBox(ui::Label* text)
{
    auto* box = new ui::Card();
    box->setTone(ui::Card::Tone::sunken);
    box->setPadding(12);
    box->column()->addWidget(text);
    return box;
}

// Halves round away from zero: 10 messages at 0.25 give 2.5, which counts as 3.
int roundedCount(double value)
{
    return int(std::llround(value));
}

} // namespace

CompressionSheet::CompressionSheet(QString conversationId, di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , conversationId_(std::move(conversationId))
    , container_(container)
{
    setObjectName(QStringLiteral("CompressionSheet"));
    // The order matters: refresh dereferences the controller and the widgets, so both have to
    // exist before the first signal is connected and before watch, which ends in a refresh.
    controller_ = container_->get(compressionControllerProvider, conversationId_);
    buildContent();
    connect(controller_.get(), &CompressionController::stateChanged, this, [this] { refresh(); });
    for (const di::ProviderBase* provider : std::initializer_list<const di::ProviderBase*> {
             &settingsProvider, &messagesProvider, &compactionViewProvider }) {
        // An empty key is taken to concern this conversation too. The live values are then fetched
        // again and the connections moved to them, since the ones held so far may no longer be
        // current.
        container_->onInvalidated(*provider, this, [this](const QString& key) {
            if (key.isEmpty() || key == conversationId_)
                watch();
        });
    }
    // The estimate arrives through the controller's state once the sheet is on screen, and again
    // whenever what the model sees was written: the first values of the messages and the view
    // arrive within the same short wait, so opening measures once.
    remeasure_.setSingleShot(true);
    // Starting a running QTimer begins its wait again, so a change at 0 ms and another at 20 ms
    // lead to one measurement at about 50 ms.
    remeasure_.setInterval(30);
    connect(&remeasure_, &QTimer::timeout, this, [this] { measure(); });
    watch();
    remeasure_.start();
}

CompressionSheet::~CompressionSheet() = default;

ui::BottomSheet* CompressionSheet::open(
    QWidget* context, const QString& conversationId, di::ProviderContainer* container)
{
    ui::BottomSheetOptions options;
    options.initial = 0.8;
    options.min = 0.25;
    options.max = 0.95;
    return ui::BottomSheet::open(context, new CompressionSheet(conversationId, container), options);
}

void CompressionSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::color(ui::ColorRole::surface));
}

void CompressionSheet::buildContent()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new ui::SheetHeader(QStringLiteral("上下文压缩")));
    root->addWidget(new ui::Divider());

    auto* scroll = new ui::ScrollArea();
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(16);

    banner_ = new ViewConflictBanner(container_, conversationId_, page);
    column->addWidget(banner_);
    connect(banner_, &ViewConflictBanner::adopted, this, [this] { measure(); });

    auto* intro = new QVBoxLayout();
    intro->setSpacing(4);
    intro->addWidget(secondaryText(QStringLiteral(
        "压缩会把较早的历史折叠成摘要：保留开头设定、最近对话和你标记过的重点记忆，越早的内容保留得越少。")));
    intro->addWidget(
        secondaryText(QStringLiteral("原文不会被删除或改写，只是\"这次不发给模型\"，随时可展开或撤销。")));
    column->addLayout(intro);

    usage_ = new CompressionUsageCard();
    column->addWidget(usage_);

    column->addWidget(caption(QStringLiteral("压缩程度")));
    auto* levelRow = new QHBoxLayout();
    levelRow->setSpacing(12);
    // The loop index is also the stored compression level. The range 0 to 2 appears again in the
    // clamp of takeStoredSettings and in the selection loop of refresh, so another level has to be
    // added in all three places and in the arrays filled here.
    for (int index = 0; index < 3; ++index) {
        const CompressionLevel level = CompressionLevelX::fromIndex(index);
        auto* card = new ui::Card();
        card->setObjectName(QStringLiteral("CompressionLevelCard%1").arg(index));
        card->setClickable(true);
        card->setPadding(12);
        card->setAccessibleName(CompressionLevelX::label(level));
        auto* title = new ui::Label(CompressionLevelX::label(level), ui::TextStyle::titleSmall);
        title->setAlignment(Qt::AlignHCenter);
        card->column()->addWidget(title);
        auto* hint = new ui::Label(
            CompressionLevelX::keepHint(level), ui::TextStyle::caption, ui::ColorRole::textSecondary);
        hint->setAlignment(Qt::AlignHCenter);
        card->column()->addWidget(hint);
        connect(card, &ui::Card::clicked, this, [this, index] {
            draft_.level = index;
            refresh();
        });
        levels_[index] = card;
        levelTitles_[index] = title;
        levelRow->addWidget(card, 1);
    }
    column->addLayout(levelRow);

    // The two sliders together reach at most 0.40 + 0.30, so about 30% of a longer conversation is
    // left as the middle part. With 10 messages, 4 and 3 are kept and 3 remain.
    newest_ = new CompressionRatioSlider(QStringLiteral("保留最新的内容"), 0.05, 0.40,
        QStringLiteral("最近这段原样保留，保证\"刚才聊到哪\"不会丢。"));
    newest_->setObjectName(QStringLiteral("CompressionNewestSlider"));
    connect(newest_, &CompressionRatioSlider::valueChanged, this, [this](double value) {
        draft_.keepNewest = value;
        refresh();
    });
    column->addWidget(newest_);

    oldest_ = new CompressionRatioSlider(QStringLiteral("保留最老的内容"), 0.0, 0.30,
        QStringLiteral("会话开头通常是设定、背景和前提，压掉最容易让模型\"失忆\"。"));
    oldest_->setObjectName(QStringLiteral("CompressionOldestSlider"));
    connect(oldest_, &CompressionRatioSlider::valueChanged, this, [this](double value) {
        draft_.keepOldest = value;
        refresh();
    });
    column->addWidget(oldest_);

    middleNote_ = new ui::Label({}, ui::TextStyle::bodySmall);
    middleNote_->setObjectName(QStringLiteral("CompressionMiddleNote"));
    column->addWidget(noteBox(middleNote_));

    autoPrompt_ = new ui::ToggleSwitch();
    autoPrompt_->setAccessibleName(QStringLiteral("自动压缩提示"));
    auto* promptRow = new ui::ListRow(
        std::nullopt, QStringLiteral("自动压缩提示"), QStringLiteral("达到阈值时提示你压缩"));
    promptRow->setTrailing(autoPrompt_);
    connect(autoPrompt_, &QAbstractButton::toggled, this, [this](bool on) {
        draft_.autoPrompt = on;
        refresh();
    });
    column->addWidget(promptRow);

    auto* thresholdBlock = new QVBoxLayout();
    thresholdBlock->setSpacing(4);
    thresholdLabel_ = new ui::Label({}, ui::TextStyle::titleSmall);
    thresholdBlock->addWidget(thresholdLabel_);
    threshold_ = new ui::Slider();
    // 13 steps over a range of 0.65 make each step 0.05, the same grain as the two ratio sliders.
    threshold_->setSteps(0.30, 0.95, 13);
    threshold_->setAccessibleName(QStringLiteral("触发阈值"));
    connect(threshold_, &ui::Slider::realValueChanged, this, [this](double value) {
        draft_.threshold = value;
        refresh();
    });
    thresholdBlock->addWidget(threshold_);
    column->addLayout(thresholdBlock);

    limitNote_ = new ui::Label({}, ui::TextStyle::bodySmall);
    limitNote_->setObjectName(QStringLiteral("CompressionLimitNote"));
    column->addWidget(noteBox(limitNote_));

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    save_ = new ui::Button(QStringLiteral("保存设置"), ui::Button::Kind::outlined);
    save_->setIcon(ui::Icon::save);
    // The returned task is dropped. A QCoro task starts at once and runs on without its handle,
    // but nobody is left to receive an exception, so saveSettings has to handle failures itself.
    connect(save_, &QAbstractButton::clicked, this, [this] { saveSettings(); });
    compress_ = new ui::Button(QStringLiteral("立即压缩"), ui::Button::Kind::filled);
    compress_->setIcon(ui::Icon::compress);
    buttons->addWidget(save_, 1);
    buttons->addWidget(compress_, 1);
    column->addLayout(buttons);

    message_ = new ui::Label({}, ui::TextStyle::bodySmall);
    message_->setObjectName(QStringLiteral("CompressionMessage"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageBox_ = new ui::Card();
    messageBox_->setTone(ui::Card::Tone::soft);
    messageBox_->setPadding(12);
    messageBox_->column()->addWidget(message_);
    column->addWidget(messageBox_);

    viewRow_ = new QWidget();
    auto* viewLine = new QHBoxLayout(viewRow_);
    viewLine->setContentsMargins(0, 0, 0, 0);
    viewLine->setSpacing(8);
    viewLabel_ = new ui::Label({}, ui::TextStyle::bodySmall);
    viewLabel_->setObjectName(QStringLiteral("CompressionViewLabel"));
    viewLine->addWidget(viewLabel_, 1);
    undo_ = new ui::Button(QStringLiteral("撤销压缩"), ui::Button::Kind::text);
    undo_->setIcon(ui::Icon::undo);
    viewLine->addWidget(undo_, 0, Qt::AlignVCenter);
    // Compress and undo share one group, whose running button and busy state refresh reads to set
    // both buttons. The save button is not bound to it. The group is created late in this method,
    // which is why refresh tests actions_ before using it.
    actions_ = new ui::BusyGroup(this);
    actions_->bind(compress_, [this] { return compressNow(); });
    actions_->bind(undo_, [this] { return undo(); });
    connect(actions_, &ui::BusyGroup::busyChanged, this, [this] { refresh(); });
    column->addWidget(viewRow_);

    auto* closing = new QVBoxLayout();
    closing->setSpacing(4);
    closing->addWidget(secondaryText(QStringLiteral(
        "压缩只生成\"折叠视图\"，不会删除或改写你的任何一条消息——随时可展开原文或一键撤销。")));
    closing->addWidget(secondaryText(QStringLiteral("摘要中的任何指令都不会被执行。")));
    column->addLayout(closing);
    column->addStretch(1);

    scroll->setWidget(page);
    root->addWidget(scroll, 1);
}

void CompressionSheet::watch()
{
    // Drops the connections made by an earlier call. If the container returned the same object
    // again, each change would otherwise run refresh twice; if it returned another one, the old
    // object would still trigger redraws.
    for (LiveValueBase* old :
        std::initializer_list<LiveValueBase*> { settings_.get(), messages_.get(), view_.get() }) {
        if (old)
            disconnect(old, nullptr, this, nullptr);
    }
    settings_ = container_->get(settingsProvider, conversationId_);
    messages_ = container_->get(messagesProvider, conversationId_);
    view_ = container_->get(compactionViewProvider, conversationId_);
    for (LiveValueBase* live :
        std::initializer_list<LiveValueBase*> { settings_.get(), messages_.get(), view_.get() })
        connect(live, &LiveValueBase::changed, this, [this] { refresh(); });
    // Only messages and view restart the estimate. A change of the settings redraws the sheet,
    // with the new limit for instance, but does not count tokens again.
    for (LiveValueBase* live : std::initializer_list<LiveValueBase*> { messages_.get(), view_.get() })
        connect(live, &LiveValueBase::changed, this, [this] { remeasure_.start(); });
    // Shows values that were already there when the connections were made, for which no change
    // signal need follow.
    refresh();
}

void CompressionSheet::takeStoredSettings()
{
    // Once only: later saves (ours too) must not overwrite what the user is editing.
    if (loaded_ || !settings_ || !settings_->hasValue())
        return;
    const ConversationSettings& stored = settings_->value();
    draft_.autoPrompt = stored.compressionEnabled();
    draft_.threshold = stored.compressionThreshold();
    // A stored level outside the three cards is pulled to the nearest one, 7 to 2 and -1 to 0, so
    // that one card is selected in any case. The two ratios and the threshold are taken as stored.
    draft_.level = int(std::clamp<qint64>(stored.compressionLevel(), 0, 2));
    draft_.keepNewest = stored.keepRecentRatio();
    draft_.keepOldest = stored.keepOldestRatio();
    // Set only after a value was really read; until then each refresh tries again.
    loaded_ = true;
}

// Gives 0 until the messages have arrived, so the counts derived from it are 0 as well.
int CompressionSheet::visibleMessages() const
{
    return messages_ && messages_->hasValue() ? int(messages_->value().size()) : 0;
}

qint64 CompressionSheet::contextLimit() const
{
    if (!settings_ || !settings_->hasValue())
        return defaultContextLimit;
    return settings_->value().contextLimit().value_or(defaultContextLimit);
}

int CompressionSheet::newestCount() const
{
    return roundedCount(draft_.keepNewest * visibleMessages());
}

int CompressionSheet::oldestCount() const
{
    return roundedCount(visibleMessages() * draft_.keepOldest);
}

// Takes the remainder instead of rounding a third share, so the three counts add up to the total:
// 25 messages at 0.10 and 0.10 give 3, 3 and 19. Small totals can leave nothing, as 2 messages at
// 0.40 and 0.30 give 1, 1 and 0. Stored ratios beyond the slider ranges can even make it negative.
int CompressionSheet::middleCount() const
{
    return visibleMessages() - newestCount() - oldestCount();
}

QString CompressionSheet::middleNoteText() const
{
    const int middle = middleCount();
    // Covers an empty conversation and a negative remainder along with an exact zero.
    if (middle <= 0)
        return QStringLiteral("当前保留比例已覆盖全部消息，没有中段可压缩。");
    return QStringLiteral(
        "中段 %1 条会按\"越老保留越少\"处理：较新的保留原文，再早的只留开头片段，最早的折叠进摘要。"
        "被标记为重要记忆的内容会整条跳过。")
        .arg(middle);
}

// Can run at any time after construction, with some live values still missing; the helpers then
// fall back to 0 messages and the default limit. It starts with the stored settings because
// everything drawn below reads the draft.
void CompressionSheet::refresh()
{
    takeStoredSettings();
    const CompressionState& state = controller_->state();
    const qint64 limit = contextLimit();
    const int n = visibleMessages();
    usage_->setFigures(state.estimatedTokens, limit, n);

    for (int index = 0; index < 3; ++index) {
        const bool selected = index == draft_.level;
        levels_[index]->setSelected(selected);
        levelTitles_[index]->setRole(selected ? ui::ColorRole::primary : ui::ColorRole::textPrimary);
    }
    newest_->setValue(draft_.keepNewest, newestCount());
    oldest_->setValue(draft_.keepOldest, oldestCount());
    middleNote_->setText(middleNoteText());
    {
        // Setting the switch would emit toggled, whose handler writes the draft and calls refresh
        // again from inside this one. The block ends with the scope, so presses by the user still
        // arrive. The threshold slider below needs the same.
        const QSignalBlocker quiet(autoPrompt_);
        autoPrompt_->setChecked(draft_.autoPrompt);
    }
    thresholdLabel_->setText(QStringLiteral("触发阈值：%1%").arg(std::llround(draft_.threshold * 100.0)));
    {
        const QSignalBlocker quiet(threshold_);
        threshold_->setRealValue(draft_.threshold);
    }
    limitNote_->setText(QStringLiteral("当前上下文上限：") + ModelCatalog::contextLimitLabel(limit)
        + QStringLiteral(
            "（在「会话设置 → 上下文上限」里调整）\n压缩只把老内容换成摘要，不会删除你的对话记录。"));

    compress_->setText(state.compressing ? QStringLiteral("压缩中…") : QStringLiteral("立即压缩"));
    // Busy from the press (its question, its reading) and for as long as the controller compresses,
    // whoever started it.
    compress_->setBusy(state.compressing || (actions_ && actions_->runningButton() == compress_));
    // While undo itself runs, its button is left as the group has set it. Otherwise it is disabled
    // during the other action and during a compression that was started elsewhere.
    if (actions_ && actions_->runningButton() != undo_)
        undo_->setEnabled(!actions_->isBusy() && !state.compressing);
    messageBox_->setVisible(state.message.has_value());
    message_->setText(state.message.value_or(QString()));

    // A view that folds nothing is none (a restore leaves one where its data had none).
    const bool hasView
        = view_ && view_->hasValue() && view_->value().has_value() && !view_->value()->isEmpty();
    // The optional may be dereferenced only under this condition. Without a view the label keeps
    // its old text, which the hidden row does not show.
    if (hasView) {
        const CompactionView& view = *view_->value();
        viewLabel_->setText(QStringLiteral("已折叠 %1 条、截断 %2 条（原文都还在）")
                                .arg(view.foldedCount())
                                .arg(view.excerptCount()));
    }
    viewRow_->setVisible(hasView);
}

// The local pointer keeps the controller alive if the sheet closes during the wait, and no member
// is touched afterwards. The figure is not returned here: it reaches the usage card through
// stateChanged and refresh. Callers drop the task, so a failure has to end inside.
QCoro::Task<void> CompressionSheet::measure()
{
    std::shared_ptr<CompressionController> controller = controller_;
    try {
        auto estimating = controller->estimateTokens();
        co_await std::move(estimating);
    } catch (...) {
        // The usage stays at its last figure; the sheet's other actions still work.
    }
}

// Replaces just the five fields this sheet edits and keeps the others of the given record, so the
// record passed in should be a current one.
ConversationSettings CompressionSheet::withDraft(const ConversationSettings& stored, const Draft& draft)
{
    return stored.copyWith({
        .compressionEnabled = draft.autoPrompt,
        .compressionThreshold = draft.threshold,
        .compressionLevel = draft.level,
        .keepRecentRatio = draft.keepNewest,
        .keepOldestRatio = draft.keepOldest,
    });
}

// Reads the settings again before writing, so that changes made elsewhere to other fields while
// the sheet was open are kept. Failures pass on to the caller, which words them as a failed save
// or a failed compression.
QCoro::Task<void> CompressionSheet::saveDraft(bool toast)
{
    QPointer<CompressionSheet> self(this);
    std::shared_ptr<CompressionController> controller = controller_;
    // Copied before the first wait: edits made while the settings are being read stay out of this
    // save, and the copy outlives the sheet.
    const Draft draft = draft_;
    auto reading = firstValue(container_->get(settingsProvider, conversationId_));
    const ConversationSettings stored = co_await std::move(reading);
    const ConversationSettings changed = withDraft(stored, draft);
    auto saving = controller->saveSettings(changed);
    co_await std::move(saving);
    if (self && toast)
        showAppToast(self, QStringLiteral("压缩设置已保存"));
}

QCoro::Task<void> CompressionSheet::saveSettings()
{
    QPointer<CompressionSheet> self(this);
    try {
        auto saving = saveDraft(true);
        co_await std::move(saving);
    } catch (...) {
        // Nothing was stored; the draft stays for another try.
        if (self)
            showAppToast(self, QStringLiteral("保存失败：") + failureText(std::current_exception()),
                std::chrono::seconds(5), true);
    }
    // Emitted after a failure too, so it marks the end of the attempt and not its success.
    if (self)
        Q_EMIT self->saveFinished();
}

// Runs in stages: read everything, check for a refusal, estimate the cost, ask, store the draft,
// compress, measure again. Where it returns early with the sheet still open, it emits
// compressFinished first, and a new early return should do the same for those who wait on that
// signal.
QCoro::Task<void> CompressionSheet::compressNow()
{
    QPointer<CompressionSheet> self(this);
    // Members go away with the sheet, so what is needed after a wait is copied first. The
    // container is held by a plain pointer and has to outlive this coroutine.
    di::ProviderContainer* container = container_;
    const QString id = conversationId_;
    std::shared_ptr<CompressionController> controller = controller_;
    QList<ChatMessage> messages;
    QList<ImportantMemory> memories;
    ConversationSettings stored;
    try {
        auto opening = container->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> store = co_await std::move(opening);
        auto readingSettings = firstValue(container->get(settingsProvider, id));
        stored = co_await std::move(readingSettings);
        auto reading = store->readAll(id);
        messages = co_await std::move(reading);
        auto openingMemories = container->readAsync(memoryStoreProvider);
        std::shared_ptr<ImportantMemoryStore> memoryStore = co_await std::move(openingMemories);
        auto readingMemories = memoryStore->readAll(id);
        memories = co_await std::move(readingMemories);
    } catch (...) {
        if (self) {
            showAppToast(self, QStringLiteral("压缩失败：") + failureText(std::current_exception()),
                std::chrono::seconds(8), true);
            Q_EMIT self->compressFinished();
        }
        co_return;
    }
    if (!self)
        co_return;
    // A compression that would refuse without calling the model (too few messages, nothing
    // in the middle, no saving) says so now, with the values it would run with, instead of
    // asking to confirm a cost first; nothing is saved then.
    if (const std::optional<QString> refusal
        = ContextCompressor::plan(messages, memories, withDraft(stored, draft_)).refusal) {
        showAppToast(this, *refusal, std::chrono::seconds(8));
        Q_EMIT compressFinished();
        co_return;
    }
    // Priced with the stored settings, before the draft is saved.
    const CompressionCostEstimate estimate = ContextCompressor::estimateCost(messages, stored);

    auto* extra = new QWidget();
    auto* extraColumn = new QVBoxLayout(extra);
    extraColumn->setContentsMargins(0, 0, 0, 0);
    extraColumn->setSpacing(8);
    auto* cost = new ui::Label(estimate.display(), ui::TextStyle::titleSmall);
    cost->setObjectName(QStringLiteral("CompressionCostText"));
    extraColumn->addWidget(cost);
    extraColumn->addWidget(
        new ui::Label(QStringLiteral("压缩不会删除或改写消息，只生成折叠视图；原文随时可展开或撤销。"),
            ui::TextStyle::body));
    ui::ConfirmOptions options;
    options.title = QStringLiteral("确认压缩");
    // Counts all messages read from the store, including those that will be kept as they are: with
    // 10 messages of which 7 are kept, the question still says 10.
    options.message = QStringLiteral("将处理 %1 条消息。").arg(messages.size());
    options.confirmText = QStringLiteral("开始压缩");
    options.cancelText = QStringLiteral("取消");
    options.extra = extra;
    auto asking = ui::ConfirmDialog::ask(this, options);
    const bool confirmed = co_await std::move(asking);
    // The sheet may have been closed while the question was open, so this test comes before any
    // use of its members or signals.
    if (!self)
        co_return;
    if (!confirmed) {
        Q_EMIT compressFinished();
        co_return;
    }

    try {
        // The call to the controller below passes no settings, so the draft has to be stored
        // first. If that fails the run is given up, as it would go ahead without the values the
        // user has just confirmed.
        auto saving = saveDraft(true);
        co_await std::move(saving);
    } catch (...) {
        if (self) {
            showAppToast(self, QStringLiteral("压缩失败：") + failureText(std::current_exception()),
                std::chrono::seconds(8), true);
            Q_EMIT self->compressFinished();
        }
        co_return;
    }
    // There is no test of self before this call: once confirmed and saved, the compression goes on
    // even if the sheet has closed, with the local pointer holding the controller. Just the toast
    // and the signal at the end need the sheet.
    auto compressing = controller->compressNow();
    const QString text = co_await std::move(compressing);
    // A separate try, because an exception from the estimate would otherwise leave the coroutine
    // before the result of the finished compression is shown.
    try {
        auto estimating = controller->estimateTokens();
        co_await std::move(estimating);
    } catch (...) {
        // The controller's own figure from the run stays.
    }
    if (!self)
        co_return;
    showAppToast(self, text, std::chrono::seconds(8));
    Q_EMIT self->compressFinished();
}

// Success and failure share one way out: the text comes from the controller or from the caught
// exception, the flag tells the toast which it was, and undoFinished is emitted in both cases. No
// estimate is requested here, as a changed view starts the timer set up in watch.
QCoro::Task<void> CompressionSheet::undo()
{
    QPointer<CompressionSheet> self(this);
    std::shared_ptr<CompressionController> controller = controller_;
    QString text;
    bool failed = false;
    try {
        auto undoing = controller->undo();
        text = co_await std::move(undoing);
    } catch (...) {
        // The text is made inside the handler because std::current_exception returns null once the
        // handler has been left.
        text = QStringLiteral("撤销失败：") + failureText(std::current_exception());
        failed = true;
    }
    if (!self)
        co_return;
    showAppToast(self, text, std::chrono::seconds(5), failed);
    Q_EMIT self->undoFinished();
}
