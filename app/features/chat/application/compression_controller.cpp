/*
 * Measures, compresses and restores what the model sees of one conversation. The controller's
 * methods only start free coroutines and hand them the shared core, so a run keeps its data alive
 * without needing the controller. Each run opens its stores through the container, does its work
 * and publishes the result through the core's change(). Stored messages are only read here;
 * compressing saves a view laid over them, and undoing clears that view.
 */
#include "features/chat/application/compression_controller.h"

#include "ai/ai_provider.h"
#include "ai/context/context_compressor.h"
#include "ai/context/token_estimator.h"
#include "ai/failure_text.h"
#include "base/di/provider_container.h"
#include "core/local_identity.h"
#include "data/models/compaction_view.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"

#include <QPointer>

#include <exception>
#include <stdexcept>

// The state and the container, shared with running coroutines so that a run which the sheet's
// closing cut loose still finishes without touching the destroyed controller.
struct CompressionControllerCore {
    // Not owned: the pointer turns null when the container is destroyed, which a run still waiting
    // on a store can live to see.
    QPointer<di::ProviderContainer> container;
    QString conversationId;
    CompressionState state;
    // Null once the controller is gone; the run then continues and only the signal is dropped.
    QPointer<CompressionController> owner;

    // The one place where the state changes. The new state is stored before the signal goes out,
    // so a slot that calls state() already reads the new value.
    void change(const CompressionState::Changes& changes)
    {
        state = state.copyWith(changes);
        if (owner)
            Q_EMIT owner->stateChanged(state);
    }
    // Checked at each use, not once per run, because the container may disappear between two
    // awaits. In a compression the exception becomes the failure text; in the other operations it
    // reaches the caller.
    di::ProviderContainer& providers() const
    {
        if (!container)
            throw std::runtime_error("provider container destroyed");
        return *container;
    }
    template <class T> QCoro::Task<T> readAsync(const di::AsyncProvider<T>& provider) const
    {
        return providers().readAsync(provider);
    }
};

namespace {

using Core = std::shared_ptr<CompressionControllerCore>;

// The conversation's live messages as the model sees them.
QCoro::Task<qint64> measure(Core core)
{
    auto openingMessages = core->readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> messageStore = co_await std::move(openingMessages);
    auto openingViews = core->readAsync(compactionViewStoreProvider);
    std::shared_ptr<CompactionViewStore> viewStore = co_await std::move(openingViews);
    auto reading = messageStore->readAll(core->conversationId);
    QList<ChatMessage> messages = co_await std::move(reading);
    auto readingView = viewStore->get(core->conversationId);
    const std::optional<CompactionView> view = co_await std::move(readingView);
    // Without a view the model sees the stored messages as they are, so the raw list is measured.
    if (view)
        messages = view->materialize(messages);
    const qint64 tokens = TokenEstimator::estimateMessages(messages);
    core->change({ .estimatedTokens = tokens });
    co_return tokens;
}

QString resultText(const CompressionOutcome& outcome, qint64 before, qint64 after)
{
    QString text = QStringLiteral("压缩完成：%1 → %2 tokens").arg(before).arg(after);
    // Covers growth as well as no change: 5000 to 5200 gets the hint to adjust the settings, while
    // 12000 to 5000 reports 7000 saved.
    if (before - after < 1)
        text += QStringLiteral("（未减少，请调整档位或比例）");
    else
        text += QStringLiteral("（省 %1）").arg(before - after);
    text += QStringLiteral(" · 折叠 %1 条").arg(outcome.foldedCount);
    text += QStringLiteral(" / 截成片段 %1 条").arg(outcome.excerptedCount);
    text += QStringLiteral(" · 原样保留最新 %1 条、最老 %2 条")
                .arg(outcome.keptNewest)
                .arg(outcome.keptOldest);
    if (outcome.protectedCount > 0)
        text += QStringLiteral("、记忆点 %1 条").arg(outcome.protectedCount);
    text += QStringLiteral("。原文全部保留，可随时撤销。");
    return text;
}

// Everything after the start of a run; throws for a failed read, write or summary call.
QCoro::Task<QString> runCompression(Core core)
{
    auto openingMessages = core->readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> messageStore = co_await std::move(openingMessages);
    auto readingConflicts = messageStore->readConflicts();
    const QList<ConflictRecord> conflicts = co_await std::move(readingConflicts);
    // Comes before the client is even requested, so a refused run costs no summary call. The
    // conflict query names no conversation: whatever conflict the store reports blocks the run.
    if (!conflicts.isEmpty()) {
        const QString refusal = QStringLiteral("有 %1 处冲突尚未裁决，请先在顶部横幅里整体裁决，再压缩。")
                                    .arg(conflicts.size());
        // Returns normally instead of throwing, so it must reset compressing itself; the handler
        // in compressWith does not see it.
        core->change({ .compressing = false, .message = refusal });
        co_return refusal;
    }

    auto readingClient = core->readAsync(aiProviderProvider);
    std::shared_ptr<AiProvider> client = co_await std::move(readingClient);
    auto readingIdentity = core->readAsync(localIdentityProvider);
    const LocalIdentity identity = co_await std::move(readingIdentity);
    auto openingConversations = core->readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> conversationStore = co_await std::move(openingConversations);
    auto readingSettings = conversationStore->getSettings(core->conversationId);
    const ConversationSettings settings = co_await std::move(readingSettings);
    // These are the stored messages, not the result of an existing view, so a repeated compression
    // starts again from the originals.
    auto readingMessages = messageStore->readAll(core->conversationId);
    const QList<ChatMessage> messages = co_await std::move(readingMessages);
    auto openingMemories = core->readAsync(memoryStoreProvider);
    std::shared_ptr<ImportantMemoryStore> memoryStore = co_await std::move(openingMemories);
    auto readingMemories = memoryStore->readAll(core->conversationId);
    const QList<ImportantMemory> memories = co_await std::move(readingMemories);

    ContextCompressor compressor(client);
    auto compressing
        = compressor.compress(core->conversationId, identity.deviceId, memories, messages, settings);
    const CompressionOutcome outcome = co_await std::move(compressing);

    // Both conditions matter: a skipped outcome must not replace the saved view, and without a
    // view there is nothing to save.
    if (!outcome.skipped && outcome.view) {
        auto openingViews = core->readAsync(compactionViewStoreProvider);
        std::shared_ptr<CompactionViewStore> viewStore = co_await std::move(openingViews);
        auto saving = viewStore->save(*outcome.view);
        // Success is published only after the save has finished. If saving throws, compressWith
        // reports a failure and no success message has been shown.
        co_await std::move(saving);
        const qint64 before = outcome.tokensBefore;
        // Applies the new view to the same message list that was compressed, so before and after
        // describe the same messages; one stored during the run is not counted.
        const qint64 after = TokenEstimator::estimateMessages(outcome.view->materialize(messages));
        const QString text = resultText(outcome, before, after);
        core->change({ .compressing = false, .message = text, .estimatedTokens = after });
        co_return text;
    }
    // Nothing was saved, so the estimate stays at the uncompressed count and the compressor's
    // reason, if it gave one, becomes the message.
    const QString text = outcome.message.value_or(QStringLiteral("没有可压缩的内容"));
    core->change({ .compressing = false, .message = text, .estimatedTokens = outcome.tokensBefore });
    co_return text;
}

// Wraps a run so that it cannot leave the state stuck: runCompression resets compressing on its
// three normal exits, and the code after the handler does so when it throws.
QCoro::Task<QString> compressWith(Core core)
{
    core->change({ .compressing = true, .clearMessage = true });
    QString failure;
    try {
        auto running = runCompression(core);
        QString text = co_await std::move(running);
        co_return text;
    } catch (...) {
        failure = QStringLiteral("压缩失败：") + failureText(std::current_exception());
    }
    core->change({ .compressing = false, .message = failure });
    co_return failure;
}

QCoro::Task<QString> undoWith(Core core)
{
    auto openingViews = core->readAsync(compactionViewStoreProvider);
    std::shared_ptr<CompactionViewStore> viewStore = co_await std::move(openingViews);
    auto identifying = core->readAsync(localIdentityProvider);
    const LocalIdentity identity = co_await std::move(identifying);
    // The view must be cleared before measuring, or the new estimate would still be that of the
    // compressed conversation. A failure in either step goes to the caller, and the state's
    // message is left alone.
    auto clearing = viewStore->clearView(core->conversationId, identity.deviceId);
    co_await std::move(clearing);
    auto measuring = measure(core);
    co_await std::move(measuring);
    co_return QStringLiteral("已撤销压缩，全部原文已恢复");
}

// Takes the settings by value because the coroutine may outlast the caller's object. The state is
// not touched, so no signal follows a save.
QCoro::Task<void> saveWith(Core core, ConversationSettings settings)
{
    auto opening = core->readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> store = co_await std::move(opening);
    auto saving = store->saveSettings(settings);
    co_await std::move(saving);
}

} // namespace

CompressionController::CompressionController(di::ProviderContainer& container, QString conversationId)
    : m_core(std::make_shared<CompressionControllerCore>())
{
    m_core->container = &container;
    m_core->conversationId = std::move(conversationId);
    m_core->owner = this;
}

CompressionController::~CompressionController()
{
    // Cut here, before the QObject base is torn down, so that a run still holding the core no
    // longer emits through a half-destroyed controller.
    m_core->owner = nullptr;
}

const QString& CompressionController::conversationId() const
{
    return m_core->conversationId;
}

const CompressionState& CompressionController::state() const
{
    return m_core->state;
}

QCoro::Task<qint64> CompressionController::estimateTokens()
{
    // Passes the shared core, not this; the same holds for the methods below, and it lets the
    // controller be destroyed while the task is running.
    return measure(m_core);
}

QCoro::Task<QString> CompressionController::compressNow()
{
    return compressWith(m_core);
}

QCoro::Task<QString> CompressionController::undo()
{
    return undoWith(m_core);
}

QCoro::Task<void> CompressionController::saveSettings(ConversationSettings settings)
{
    return saveWith(m_core, std::move(settings));
}

const di::Family<CompressionController> compressionControllerProvider(
    "compressionControllerProvider", [](di::Ref ref, const QString& conversationId) {
        return std::make_shared<CompressionController>(ref.container(), conversationId);
    });
