// The two long-running memory tools of MemoriesSection: batch extraction and curation.

#include "features/memory/ui/memories_section.h"

#include "ai/ai_provider.h"
#include "ai/memory_batch_extractor.h"
#include "ai/memory_blacklist.h"
#include "ai/memory_curator.h"
#include "ai/memory_settings.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "base/live_value.h"
#include "core/platform_compliance_config.h"
#include "core/state_error.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/dialog.h"
#include "ui/label.h"
#include "ui/progress_dialog.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Used for outcome and failure toasts of both tools. The short notices about having nothing to do
// pass no duration.
constexpr auto kResultToast = std::chrono::seconds(8);

// The user's memories and messages leave only for a recipient they allowed, as the chat does.
void requireRecipient(di::ProviderContainer* container, const SettingsRepository& repository)
{
    // Two cases: a DeepSeek configuration maps to the deepSeek recipient, and everything else
    // counts as a custom endpoint. The configuration is loaded on each call, so the check concerns
    // the service configured at that moment.
    const DataRecipient recipient = repository.loadAiServiceConfig().isDeepSeek()
        ? DataRecipient(DataRecipient::deepSeek)
        : DataRecipient(DataRecipient::customAiEndpoint);
    // A refusal is thrown rather than returned. Both tools call this inside their try block, so
    // the recipient's permission text ends up in the failure toast and nothing after the call
    // runs.
    if (!repository.isDataRecipientAllowed(recipient, container->read(platformComplianceProvider)))
        throw StateError(recipient.permissionRequired());
}

// The saved blacklist, read afresh: a list saved a moment ago counts at once.
QCoro::Task<QStringList> blacklistOf(QPointer<di::ProviderContainer> container)
{
    // Reads the same provider that the blacklist card invalidates after a successful save, which
    // is what makes a new list visible here.
    auto reading = container->readAsync(memoryBlacklistRawProvider);
    const QString raw = co_await std::move(reading);
    co_return MemoryBlacklist::parse(raw);
}

// Rounds instead of truncating, because a product such as 0.29 * 100 comes out just under 29 in
// binary floating point and would otherwise show as 28%.
QString percent(double ratio)
{
    return QString::number(std::lround(ratio * 100)) + QStringLiteral("%");
}

} // namespace

// Runs in three stages: read the stores and list the pending messages, ask with an estimate, then
// extract behind a progress dialog. The section may be destroyed at any co_await, so members and
// widgets are touched afterwards only once self has been checked.
QCoro::Task<void> MemoriesSection::batchExtract(bool all)
{
    QPointer<MemoriesSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    // Copied before the first suspension, so the later steps don't need the section to know which
    // conversation they work on.
    const QString id = conversationId_;
    std::shared_ptr<AiProvider> provider;
    std::shared_ptr<MessageStore> messages;
    std::shared_ptr<ImportantMemoryStore> memories;
    LocalIdentity identity;
    std::shared_ptr<SettingsRepository> repository;
    MemorySettings settings;
    QList<ChatMessage> pending;
    // Anything failing before the question ends the tool with the reason.
    try {
        // These reads fill locals of the coroutine. The shared pointers keep the provider, stores
        // and repository alive through the question and the run, even if the section is closed.
        auto a = container->readAsync(aiProviderProvider);
        provider = co_await std::move(a);
        auto b = container->readAsync(messageStoreProvider);
        messages = co_await std::move(b);
        auto c = container->readAsync(memoryStoreProvider);
        memories = co_await std::move(c);
        auto d = container->readAsync(localIdentityProvider);
        identity = co_await std::move(d);
        auto e = container->readAsync(settingsRepositoryProvider);
        repository = co_await std::move(e);
        settings = repository->memorySettings();
        // A full rerun passes no cursor, so the listing isn't limited by where an earlier run
        // stopped. A catch-up starts from the position saved for this conversation.
        const std::optional<qint64> cursor = all ? std::nullopt : repository->memoryCursor(id);
        MemoryBatchExtractor reader(provider, messages, memories);
        auto listing = reader.pendingMessages(id, cursor);
        pending = co_await std::move(listing);
    } catch (...) {
        if (self)
            showAppToast(
                self, QStringLiteral("提取失败：") + errorText(std::current_exception()), kResultToast, true);
        co_return;
    }
    if (!self)
        co_return;
    // Ends before any dialog is built. The run below also relies on it, since pending.last() needs
    // at least one message.
    if (pending.isEmpty()) {
        showAppToast(this, all ? QStringLiteral("没有可重刷的消息") : QStringLiteral("没有未提取的新消息"));
        co_return;
    }
    // Calculated from the same list that is later handed to run(). A message arriving while the
    // question is open is in neither the figures nor the run, and the cursor, set from this list's
    // last entry, leaves it for the next catch-up.
    const BatchMemoryEstimate estimate = MemoryBatchExtractor::estimate(pending);

    auto* question
        = new ui::Dialog(this, all ? QStringLiteral("全部重刷记忆点") : QStringLiteral("补跑未提取的记忆点"));
    question->setObjectName(QStringLiteral("batchExtractQuestion"));
    question->addText(
        QStringLiteral("待处理 ") + QString::number(pending.size()) + QStringLiteral(" 条消息。"));
    auto* figures = new ui::Label(estimate.display(), ui::TextStyle::body, ui::ColorRole::textSecondary);
    figures->setObjectName(QStringLiteral("estimate"));
    question->body()->addWidget(figures);
    question->body()->addWidget(
        new ui::Label(all ? QStringLiteral(
                          "会重新评估全部消息，已有的重复记忆点会被跳过；不删除你手动添加或编辑过的记忆点。")
                          : QStringLiteral("只处理上次之后新增的消息，不会重复计费。"),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
    question->addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);
    question->addAction(QStringLiteral("开始"), ui::Button::Kind::filled, ui::ModalLayer::Accepted, true);
    question->open();
    auto asking = ui::ModalLayer::waitFor(question);
    const int answer = co_await std::move(asking);
    // Any result other than Accepted counts as a refusal, so dismissing the dialog starts nothing.
    // The container is checked as well, because it is used again right after this point.
    if (!self || !container || answer != ui::ModalLayer::Accepted)
        co_return;

    setBusy(true);
    // Shared between the dialog's handler, which sets it, and the callback the extractor polls.
    // Both lambdas hold their own copy of the pointer, so the flag lives as long as either of them
    // needs it.
    auto cancelled = std::make_shared<bool>(false);
    // Held weakly because the dialog can be destroyed while the extractor is still running. The
    // progress callback and the closing code both test it before use.
    QPointer<ui::ProgressDialog> progress
        = ui::ProgressDialog::open(this, QStringLiteral("正在提取记忆点"), {}, true);
    progress->setProgress(0, 0, QStringLiteral("批"));
    // The dialog is also the connection's context, so the connection ends with it. A cancel
    // request just raises the flag; the coroutine goes on waiting until run() returns.
    connect(progress, &ui::ProgressDialog::cancelRequested, progress, [cancelled] { *cancelled = true; });
    std::exception_ptr failure;
    try {
        // Checked after the user has agreed and before run() is handed the messages. It stands
        // inside the try so that a refusal closes the progress dialog and clears the busy state
        // like any other failure.
        requireRecipient(container, *repository);
        auto reading = blacklistOf(container);
        const QStringList blacklist = co_await std::move(reading);
        MemoryBatchExtractor extractor(provider, messages, memories);
        // Progress and cancellation go through callbacks, so the extractor knows nothing of the
        // dialog. A cancelled run that returns an outcome takes the same path as a finished one:
        // the cursor moves and the outcome is shown.
        auto running = extractor.run(
            blacklist, id, identity.deviceId, pending,
            [progress](int done, int total) {
                if (progress)
                    progress->setProgress(done, total, QStringLiteral("批"));
            },
            settings, [cancelled] { return *cancelled; });
        const BatchMemoryOutcome outcome = co_await std::move(running);
        // Past the newest message handed over, cancelled or not: the next catch-up starts after it.
        auto moving = repository->setMemoryCursor(id, pending.last().createdAt().toMSecsSinceEpoch());
        // Awaited before the result toast, so a failure to store the cursor is reported as a
        // failed extraction instead of being followed by a success message.
        co_await std::move(moving);
        // The dialog lives on the window, so it goes even when the section has gone meanwhile.
        if (progress)
            progress->close();
        if (self)
            showAppToast(self, outcome.display(), kResultToast);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (progress)
            progress->close();
        if (self)
            showAppToast(self, QStringLiteral("提取失败：") + errorText(failure), kResultToast, true);
    }
    // Reached after success and failure alike, which pairs it with setBusy(true) above. A section
    // that has gone has no state left to reset.
    if (self)
        setBusy(false);
}

// Has the same shape as batchExtract, but the question also lets the user choose the compression
// target. The memories read here feed the dialog's figures and the later result check; the curator
// itself receives the conversation id and the store, not this list.
QCoro::Task<void> MemoriesSection::curate()
{
    QPointer<MemoriesSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    const QString id = conversationId_;
    // Curation works on the conversation's own memories; a group's members keep theirs.
    const QList<ImportantMemory> list = ownMemories();
    if (list.isEmpty()) {
        showAppToast(this, QStringLiteral("暂无记忆点可整理"));
        co_return;
    }
    // Locked memories are counted for the text and left out of the estimate. With ten memories,
    // two of them locked, the dialog says ten with two locked and estimates over the other eight.
    QList<ImportantMemory> unlocked;
    int locked = 0;
    for (const ImportantMemory& memory : list) {
        if (memory.locked())
            ++locked;
        else
            unlocked << memory;
    }
    std::shared_ptr<AiProvider> provider;
    std::shared_ptr<ImportantMemoryStore> store;
    MemorySettings saved;
    try {
        auto a = container->readAsync(aiProviderProvider);
        provider = co_await std::move(a);
        auto b = container->readAsync(memoryStoreProvider);
        store = co_await std::move(b);
        auto c = container->readAsync(memorySettingsProvider);
        saved = co_await std::move(c);
    } catch (...) {
        if (self)
            showAppToast(
                self, QStringLiteral("整理失败：") + errorText(std::current_exception()), kResultToast, true);
        co_return;
    }
    if (!self)
        co_return;
    // Shared because the lambdas below capture by copy: a plain double would be frozen inside each
    // of them, and the coroutine would not see the chosen value after the dialog closes. It starts
    // from the saved keep ratio, which need not match a chip. A saved 0.4 leaves every chip
    // unchecked and is still used if the user starts straight away.
    auto ratio = std::make_shared<double>(saved.keepRatio);

    auto* question = new ui::Dialog(this, QStringLiteral("整理记忆点"));
    question->setObjectName(QStringLiteral("curateQuestion"));
    question->setPanelWidth(460);
    // Left empty here; refresh() writes it, as it does the figures label, because both depend on
    // the chosen ratio.
    ui::Label* text = question->addText({});
    text->setObjectName(QStringLiteral("curateText"));
    question->body()->addWidget(new ui::Label(QStringLiteral("压缩目标"), ui::TextStyle::titleSmall));
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(8);
    QList<ui::Chip*> chips;
    // These three values are repeated in refresh() and in the connecting loop, which match them to
    // chips by index. All three lists must keep the same values in the same order.
    for (const double choice : { 0.3, 0.5, 0.7 }) {
        auto* chip = new ui::Chip(percent(choice), ui::Chip::Kind::filter);
        chip->setObjectName(percent(choice));
        chips << chip;
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    question->body()->addLayout(chipRow);
    auto* figures = new ui::Label({}, ui::TextStyle::body, ui::ColorRole::textSecondary);
    figures->setObjectName(QStringLiteral("estimate"));
    question->body()->addWidget(figures);
    question->body()->addWidget(
        new ui::Label(QStringLiteral("整理会向模型提交你的记忆点内容；不会改动聊天记录。"),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
    const int total = int(list.size());
    // Rebuilds everything that depends on the ratio from *ratio alone, so the text, the checked
    // chip and the estimate can't disagree. It captures copies of the list, counts and widget
    // pointers, since it runs from click handlers while the coroutine is suspended.
    auto refresh = [=] {
        QString line = QStringLiteral("当前 ") + QString::number(total) + QStringLiteral(" 条");
        if (locked >= 1)
            line += QStringLiteral("（其中 ") + QString::number(locked)
                + QStringLiteral(" 条已锁定，整理时会原样保留）");
        line += QStringLiteral("。整理会删除语义重复的条目、合并同主题碎片，并把总长度压到约 ")
            + percent(*ratio) + QStringLiteral("。");
        text->setText(line);
        const double choices[] = { 0.3, 0.5, 0.7 };
        for (int i = 0; i < chips.size(); ++i) {
            // Setting the check from code would emit toggled; the blocker keeps this update
            // silent.
            const QSignalBlocker quiet(chips[i]);
            // Exact comparison of doubles works because a click stores the same literal that is
            // compared here, and the settings card rounds its ratio to two decimals. A ratio of
            // 0.5 checks the middle chip, while 0.45 checks none.
            chips[i]->setChecked(choices[i] == *ratio);
            // The check mark widens a chosen chip.
            chips[i]->updateGeometry();
        }
        figures->setText(MemoryCurator::estimate(unlocked, *ratio).display());
    };
    const double choices[] = { 0.3, 0.5, 0.7 };
    for (int i = 0; i < chips.size(); ++i) {
        const double choice = choices[i];
        // The question is the context object, so the handlers and the widget pointers they hold
        // end with the dialog. Because refresh() sets every chip from *ratio, exactly one is
        // checked after a click, even when the chosen chip was clicked again.
        connect(chips[i], &QAbstractButton::clicked, question, [=] {
            *ratio = choice;
            refresh();
        });
    }
    // Fills the labels and marks the matching chip before the dialog is first shown.
    refresh();
    question->addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);
    question->addAction(QStringLiteral("开始整理"), ui::Button::Kind::filled, ui::ModalLayer::Accepted, true);
    question->open();
    auto asking = ui::ModalLayer::waitFor(question);
    const int answer = co_await std::move(asking);
    if (!self || !container || answer != ui::ModalLayer::Accepted)
        co_return;

    // The choice counts for this run and isn't written back to the settings, so the next question
    // starts from the saved ratio again.
    const double chosen = *ratio;
    setBusy(true);
    // Unlike batch extraction, there is no cancel handler and no count, as curate() is given
    // neither a progress nor a cancel callback.
    QPointer<ui::ProgressDialog> progress
        = ui::ProgressDialog::open(this, {}, QStringLiteral("正在整理记忆点…"), false);
    std::exception_ptr failure;
    try {
        auto identifying = container->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(identifying);
        auto opening = container->readAsync(settingsRepositoryProvider);
        std::shared_ptr<SettingsRepository> repository = co_await std::move(opening);
        requireRecipient(container, *repository);
        auto reading = blacklistOf(container);
        const QStringList blacklist = co_await std::move(reading);
        MemoryCurator curator(provider, store);
        // The length limit comes from the settings read before the question, while the ratio is
        // the one chosen in it.
        auto running = curator.curate(blacklist, id, identity.deviceId, int(saved.maxSummaryChars), chosen);
        const CuratorOutcome outcome = co_await std::move(running);
        // Tells whether there was anything to send: at least one unlocked memory that the
        // blacklist doesn't match. If all three unlocked memories match it, zero model calls is
        // the expected result and the completion toast is shown instead of a failure.
        const bool anySent
            = std::any_of(unlocked.begin(), unlocked.end(), [&blacklist](const ImportantMemory& m) {
                  return !MemoryBlacklist::matches(m.summary(), blacklist);
              });
        if (progress)
            progress->close();
        if (self && outcome.modelCalls == 0 && anySent) {
            // No pass reached the model: the texts stayed as they were, which is not a success.
            showAppToast(self, QStringLiteral("整理失败：模型没有给出可用的结果，记忆点内容未改动"),
                kResultToast, true);
        } else if (self) {
            showAppToast(self,
                QStringLiteral("整理完成：") + QString::number(outcome.memoriesBefore)
                    + QStringLiteral(" 条 → ") + QString::number(outcome.memoriesAfter)
                    + QStringLiteral(" 条，") + QString::number(outcome.tokensBefore) + QStringLiteral(" → ")
                    + QString::number(outcome.tokensAfter) + QStringLiteral(" token"),
                kResultToast);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Also covers a refused recipient and a failed blacklist or settings read, since they share
    // the try block with the curation.
    if (failure) {
        if (progress)
            progress->close();
        if (self)
            showAppToast(self, QStringLiteral("整理失败：") + errorText(failure), kResultToast, true);
    }
    if (self)
        setBusy(false);
}
