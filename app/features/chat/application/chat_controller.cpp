/*
 * Runs a conversation's sends, deletions and recalls as coroutines over a shared core, and
 * publishes the chat state as they go. The public methods are thin: they hand the core to free
 * functions, which await the stores they need from the provider container. A send installs its
 * cancel token as the current one, goes through the group or the single-chat runner, records a
 * failed question and then publishes its end. That token decides who may change the state: once a
 * newer send has replaced it, the older send's progress callbacks and its ending are ignored.
 */
#include "features/chat/application/chat_controller.h"

#include "ai/ai_provider.h"
#include "ai/model_catalog.h"
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "core/local_identity.h"
#include "core/platform_compliance_config.h"
#include "core/state_error.h"
#include "data/models/conversation.h"
#include "data/store/compaction_view_store.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "data/store/message_store.h"
#include "features/chat/application/chat_cancel_token.h"
#include "features/chat/application/chat_error_wording.h"
#include "features/chat/application/context_assembler.h"
#include "features/chat/application/group_chat_runner.h"
#include "features/chat/application/group_chat_service.h"
#include "features/chat/application/running_sends.h"
#include "features/chat/application/single_chat_runner.h"
#include "features/chat/application/unanswered_question.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "settings/chat_identity_store.h"
#include "settings/failed_question_mark.h"
#include "settings/settings_repository.h"
#include "settings/sync_mode.h"
#include "sync/cos_sync_coordinator.h"
#include "sync/cos_sync_service.h"

#include <QDebug>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

// The controller's state and running send, shared with the send's coroutine: a send that the
// screen's release cut short still finishes (storing what arrived) after the controller is gone.
struct ChatControllerCore {
    // Guarded and not owned: it turns null when the container is destroyed, which a send still
    // running may live to see.
    QPointer<di::ProviderContainer> container;
    QString conversationId;
    ChatState state;
    // The token of the latest send, null while none runs. Sends compare their own token with it
    // before they touch the state.
    std::shared_ptr<ChatCancelToken> current;
    // Made by the first single-chat send and kept for the later ones of this controller.
    std::shared_ptr<ContextAssembler> assembler;
    // Used only to emit the signal; null once the controller is being destroyed, while the core
    // may live on in a coroutine.
    QPointer<ChatController> owner;

    // The state is replaced before the signal goes out, so a slot that calls state() reads the new
    // value. Without an owner the state still changes, silently.
    void publish(ChatState next)
    {
        state = std::move(next);
        if (owner)
            Q_EMIT owner->stateChanged(state);
    }
    void change(const ChatState::Changes& changes) { publish(state.copyWith(changes)); }
    bool isCurrent(const std::shared_ptr<ChatCancelToken>& token) const { return current == token; }

    // Throws when the container is gone, so a coroutine that resumes late ends in its error path
    // instead of using a null pointer.
    di::ProviderContainer& providers() const
    {
        if (!container)
            throw std::runtime_error("provider container destroyed");
        return *container;
    }
    // A plain function, not a coroutine: a missing container throws at the call itself, before
    // there is a task to await.
    template <class T> QCoro::Task<T> readAsync(const di::AsyncProvider<T>& provider) const
    {
        return providers().readAsync(provider);
    }
};

namespace {

// A model named in the conversation's settings gets a client of its own; a blank one means the
// shared client. The name is trimmed first, so a model of two spaces counts as blank.
QCoro::Task<std::shared_ptr<AiProvider>> resolveAi(
    std::shared_ptr<ChatControllerCore> core, ConversationSettings settings)
{
    const QString model = settings.model().value_or(QString()).trimmed();
    if (!model.isEmpty()) {
        auto reading = aiProviderForModel(&core->providers(), model);
        std::shared_ptr<AiProvider> client = co_await std::move(reading);
        co_return client;
    }
    auto reading = core->readAsync(aiProviderProvider);
    std::shared_ptr<AiProvider> client = co_await std::move(reading);
    co_return client;
}

// Step 6: an OpenAI-compatible service only serves the models it lists, so a conversation naming
// another one is moved to the list's first model before it sends.
QCoro::Task<ConversationSettings> checkModelAgainstCatalog(std::shared_ptr<ChatControllerCore> core,
    std::shared_ptr<SettingsRepository> repository, std::shared_ptr<ConversationStore> conversations,
    ConversationSettings settings)
{
    // The official service skips the check and keeps the settings untouched.
    if (repository->loadAiServiceConfig().isDeepSeek())
        co_return settings;
    try {
        auto readingCatalog = core->readAsync(modelCatalogProvider);
        const QList<ModelInfo> catalog = co_await std::move(readingCatalog);
        // A conversation without a model of its own sends with the global one, so that is the name
        // to look up in the list.
        QString chosen = settings.model().value_or(QString()).trimmed();
        if (chosen.isEmpty()) {
            auto readingModel = core->readAsync(globalModelProvider);
            chosen = co_await std::move(readingModel);
        }
        const bool offered
            = std::any_of(catalog.begin(), catalog.end(), [&](const ModelInfo& m) { return m.id == chosen; });
        // An empty list says nothing about the model and changes nothing. With the list [a, b], a
        // chosen "b" stays as it is, while "c" is replaced by "a" and written to this
        // conversation's settings.
        if (catalog.isEmpty() || offered)
            co_return settings;
        ConversationSettings::Changes changes;
        changes.model = catalog.first().id;
        changes.updatedAt = Clock::instance().nowUtc();
        // Assigned before the save: when saving throws, this send still goes on with the listed
        // model, although the stored settings keep the old one.
        settings = settings.copyWith(changes);
        auto saving = conversations->saveSettings(settings);
        co_await std::move(saving);
        // Reached only after a successful save, because a throw above jumps to the handler.
        core->providers().invalidate(aiProviderProvider);
    } catch (...) {
        // The send goes on with the settings as they are.
    }
    co_return settings;
}

// Counts one finished single-chat round for the cloud upload and starts the upload when the
// service says it is due. The checks come first, so no round is counted where compliance forbids
// cloud sync or another sync mode is set.
QCoro::Task<void> countChatRound(
    std::shared_ptr<ChatControllerCore> core, PlatformComplianceConfig compliance)
{
    if (!compliance.cloudSyncAllowed)
        co_return;
    try {
        di::ProviderContainer& providers = core->providers();
        if (providers.read(syncModeProvider) != SyncMode::cos)
            co_return;
        std::shared_ptr<CosSyncService> service = providers.read(cosSyncServiceProvider);
        auto ticking = service->tickRound();
        const bool due = co_await std::move(ticking);
        if (!due)
            co_return;
        std::shared_ptr<CosSyncCoordinator> coordinator = providers.read(cosSyncCoordinatorProvider);
        // Not awaited here: the send can end without waiting for the upload.
        runAutomaticSync(coordinator);
    } catch (...) {
        // Counting rounds for the cloud upload must never fail the send that was just stored.
    }
}

// Builds the callbacks through which a single-chat runner reports progress into the state.
// onQuestionStored is not among them; runSend adds it.
SingleChatCallbacks callbacksFor(
    std::shared_ptr<ChatControllerCore> core, std::shared_ptr<ChatCancelToken> token)
{
    // Held weakly, so a callback kept somewhere does not by itself keep the core alive.
    std::weak_ptr<ChatControllerCore> weak = core;
    // Wraps an action so that it runs only while the core exists and this token is still the
    // current one. Without the check, a late piece of a replaced reply would show up in the newer
    // one's preview.
    auto whileCurrent = [weak, token](auto action) {
        return [weak, token, action](auto&&... args) {
            auto c = weak.lock();
            if (c && c->isCurrent(token))
                action(*c, args...);
        };
    };
    SingleChatCallbacks callbacks;
    // Replaces the shown text and does not append to it, so the callback has to be given the whole
    // answer so far. The same holds for the reasoning below.
    callbacks.onAnswer = whileCurrent([](ChatControllerCore& c, const QString& text) {
        ChatState::Changes changes;
        changes.streamingAnswer = text;
        c.change(changes);
    });
    callbacks.onReasoning = whileCurrent([](ChatControllerCore& c, const QString& text) {
        ChatState::Changes changes;
        changes.thinkingPreview = text;
        c.change(changes);
    });
    // Empties both previews, so that what an earlier attempt had shown does not stand there while
    // the next one is waiting.
    callbacks.onAttemptStart = whileCurrent([](ChatControllerCore& c) {
        ChatState::Changes changes;
        changes.clearThinking = true;
        changes.clearStreaming = true;
        c.change(changes);
    });
    callbacks.onBudget = whileCurrent([](ChatControllerCore& c, const BudgetReport& report) {
        ChatState::Changes changes;
        changes.lastBudget = report;
        c.change(changes);
    });
    callbacks.onFeatureFallback
        = whileCurrent([](ChatControllerCore& c, const QString& notice, const QSet<QString>& disabled,
                           std::optional<bool> thinking, std::optional<bool> search) {
              ChatState::Changes changes;
              changes.clearError = true;
              changes.notice = notice;
              // The union with what is already disabled: {a} in the state and {b} reported give
              // {a, b}, so a later fallback does not bring an earlier feature back.
              changes.disabledFeatures = c.state.disabledFeatures + disabled;
              // An empty optional keeps the current switch. With thinking false and search empty,
              // thinking goes off and search stays as the user left it.
              changes.thinkingEnabled = thinking.value_or(c.state.thinkingEnabled);
              changes.searchEnabled = search.value_or(c.state.searchEnabled);
              c.change(changes);
          });
    return callbacks;
}

// The memory work may outlive the controller (the user left the group): it reads the client
// from the container, not through the controller.
QCoro::Task<std::shared_ptr<AiProvider>> currentClient(QPointer<di::ProviderContainer> container)
{
    // The getter may be called long after the send began, so the container is checked at that
    // moment. The exception reaches whoever awaits the task.
    if (!container)
        throw std::runtime_error("provider container destroyed");
    auto reading = container->readAsync(aiProviderProvider);
    std::shared_ptr<AiProvider> client = co_await std::move(reading);
    co_return client;
}

// The group counterpart of callbacksFor: the member header is published only while the token is
// current. The client getter has no such check, because the memory work may still need a client
// after the send has been replaced.
GroupSendCallbacks groupCallbacksFor(
    std::shared_ptr<ChatControllerCore> core, std::shared_ptr<ChatCancelToken> token)
{
    std::weak_ptr<ChatControllerCore> weak = core;
    GroupSendCallbacks callbacks;
    callbacks.onMemberStart = [weak, token](const GroupMember& member) {
        auto c = weak.lock();
        if (!c || !c->isCurrent(token))
            return;
        ChatState::Changes changes;
        changes.thinkingPreview = member.name + QStringLiteral(" 正在思考…");
        // The name its rows are stored under, so that the header matches the finished bubble.
        changes.streamingSpeaker = ChatState::Speaker { member.conversationId, member.effectiveName() };
        // Takes the previous member's text away before the next one speaks, or it would stand
        // under the wrong name.
        changes.clearStreaming = true;
        c->change(changes);
    };
    QPointer<di::ProviderContainer> container = core->container;
    callbacks.clientGetter = [container]() { return currentClient(container); };
    return callbacks;
}

// Whether the conversation is a group chat; a failure to tell says no, and the send then meets
// that failure in its own steps.
QCoro::Task<bool> isGroupConversation(std::shared_ptr<ChatControllerCore> core)
{
    try {
        auto readingConversations = core->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
        auto loading = conversations->get(core->conversationId);
        const std::optional<Conversation> conversation = co_await std::move(loading);
        // A conversation that is not found counts as a single chat.
        co_return conversation && conversation->isGroup();
    } catch (...) {
        co_return false;
    }
}

// The conversation's unanswered question of this device that a send of `text` asks again: when
// the words are the same (a retry, after whatever happened in between), or when that question's
// send failed and its text went back to the composer (the user changed it before sending).
// Another unanswered question (stopped before anything arrived, cut short by a crash) stays
// beside a question with other words: the user may have meant both.
std::optional<UnansweredQuestion> questionAskedAgain(const QList<ChatMessage>& live, const QString& deviceId,
    const QString& text, const std::optional<QString>& failedQuestionId)
{
    // Only the question UnansweredQuestion::of picks is considered; without one there is nothing
    // to ask again.
    std::optional<UnansweredQuestion> open = UnansweredQuestion::of(live, deviceId);
    // Either reason is enough. If q1 failed and is still open, it is returned even for changed
    // words. With no failed id the second comparison is false, since an empty optional equals no
    // id, and only the same words count.
    if (open && (open->sameWords(text) || failedQuestionId == open->question.id()))
        return open;
    return std::nullopt;
}

// Carries one send from the composer's input to the final state. Whatever is thrown inside the try
// block is kept and shown as the state's error, so the caller is not told of it. The parameters
// are taken by value because the coroutine goes on after the caller's own variables may be gone.
QCoro::Task<void> runSend(std::shared_ptr<ChatControllerCore> core, QString text, QStringList attachmentPaths,
    bool webSearch, bool thinking)
{
    // Blank text alone ends here. Blank text with files passes for a single chat only.
    if (text.trimmed().isEmpty()) {
        if (attachmentPaths.isEmpty())
            co_return;
        // A group send carries text only: files alone would store an empty row and ask every
        // member about nothing.
        auto checking = isGroupConversation(core);
        const bool group = co_await std::move(checking);
        if (group)
            co_return;
    }

    // Comes after the refusals above, so input that is not sent leaves a running reply alone.
    if (core->current)
        core->current->cancel();
    auto token = std::make_shared<ChatCancelToken>();
    // From here on an earlier send fails isCurrent, and can neither publish its text nor reset the
    // sending flag of this one.
    core->current = token;
    // Lives in the coroutine's frame, so it lasts across all the awaits below, the marking of a
    // failed question included, and goes away on every way out.
    const RunningSends::Entry running(token);
    // Shared between this coroutine and the copies of the callback that the runner holds. It stays
    // empty until the question is stored, which tells after a failure how far the send got.
    auto storedQuestionId = std::make_shared<std::optional<QString>>();
    auto noteQuestion = [storedQuestionId](const QString& id) { *storedQuestionId = id; };
    {
        ChatState::Changes changes;
        changes.sending = true;
        changes.clearError = true;
        core->change(changes);
    }

    // Declared outside the try block because the marking after it needs them. A null repository
    // there means the send failed before the settings were available.
    std::shared_ptr<SettingsRepository> repository;
    std::optional<QString> failedBefore;
    std::optional<QString> notice;
    std::exception_ptr failure;
    try {
        auto readingIdentity = core->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(readingIdentity);
        SendRequest send;
        send.conversationId = core->conversationId;
        send.text = text;
        send.attachmentPaths = attachmentPaths;
        send.webSearch = webSearch;
        send.thinking = thinking;
        send.deviceId = identity.deviceId;
        send.deviceName = identity.deviceName;
        auto readingMessages = core->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> messages = co_await std::move(readingMessages);
        auto readingConversations = core->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
        auto readingMemories = core->readAsync(memoryStoreProvider);
        std::shared_ptr<ImportantMemoryStore> memories = co_await std::move(readingMemories);
        auto readingRepository = core->readAsync(settingsRepositoryProvider);
        repository = co_await std::move(readingRepository);
        const PlatformComplianceConfig compliance = core->providers().read(platformComplianceProvider);
        auto loadingConversation = conversations->get(core->conversationId);
        const std::optional<Conversation> conversation = co_await std::move(loadingConversation);
        // Read before the runner starts. It helps to decide whether an old question is asked
        // again, and it is the value the mark is compared with at the end.
        failedBefore = FailedQuestionMark::read(*repository->prefs(), core->conversationId);
        // Read before the runner stores the new question, so an unanswered question found in this
        // list is an older one.
        auto readingLive = messages->readAll(core->conversationId);
        const QList<ChatMessage> live = co_await std::move(readingLive);
        send.askedAgain = questionAskedAgain(live, identity.deviceId, text, failedBefore);

        if (conversation && conversation->isGroup()) {
            // A group send carries text only; no chat round is counted for it.
            auto readingIdentities = core->readAsync(chatIdentityStoreProvider);
            std::shared_ptr<ChatIdentityStore> identities = co_await std::move(readingIdentities);
            auto service
                = std::make_shared<GroupChatService>(&core->providers(), messages, conversations, memories);
            auto runner = std::make_shared<GroupChatRunner>(
                messages, conversations, memories, identities, repository, service, compliance);
            GroupSendCallbacks callbacks = groupCallbacksFor(core, token);
            callbacks.onQuestionStored = noteQuestion;
            auto running = runner->run(token, *conversation, send, callbacks);
            notice = co_await std::move(running);
        } else {
            auto loadingSettings = conversations->getSettings(core->conversationId);
            ConversationSettings settings = co_await std::move(loadingSettings);
            // The order matters: the check may change the model, and both the client and the model
            // id below are taken from the settings it returns. A client resolved earlier could
            // belong to a model the service does not list.
            auto checking = checkModelAgainstCatalog(core, repository, conversations, settings);
            settings = co_await std::move(checking);

            auto resolving = resolveAi(core, settings);
            std::shared_ptr<AiProvider> provider = co_await std::move(resolving);
            // The same rule as in resolveAi, so the id handed to the runner goes with the client:
            // the conversation's model, or the global one when that is blank.
            QString modelId = settings.model().value_or(QString()).trimmed();
            if (modelId.isEmpty()) {
                auto readingModel = core->readAsync(globalModelProvider);
                modelId = co_await std::move(readingModel);
            }
            auto readingViews = core->readAsync(compactionViewStoreProvider);
            std::shared_ptr<CompactionViewStore> views = co_await std::move(readingViews);
            if (!core->assembler)
                core->assembler = std::make_shared<ContextAssembler>(
                    messages, conversations, memories, views, repository);
            auto runner = std::make_shared<SingleChatRunner>(
                messages, conversations, memories, repository, core->assembler, compliance);
            SingleChatCallbacks callbacks = callbacksFor(core, token);
            callbacks.onQuestionStored = noteQuestion;
            auto running = runner->run(provider, token, send, modelId, settings, callbacks);
            const SingleChatResult result = co_await std::move(running);
            notice = result.notice;

            // Reached only when the runner returned without throwing, so a failed send is not
            // counted.
            auto counting = countChatRound(core, compliance);
            co_await std::move(counting);
        }
    } catch (...) {
        // Kept for later, because C++ does not allow co_await inside a handler and the marking
        // below has to be awaited.
        failure = std::current_exception();
    }

    // Stored before the screen hears of the end, so the next send reads it: the question of a
    // failed send stays that attempt's question (its text goes back to the composer), also when
    // this send failed before storing anything; any other end leaves none.
    if (repository && core->isCurrent(token)) {
        // Say q1 was marked before. If this send fails after storing q2, the mark becomes q2; if
        // it fails before storing anything, q1 stays; if it ends without a failure, the mark is
        // removed.
        const std::optional<QString> failed
            = failure ? (storedQuestionId->has_value() ? *storedQuestionId : failedBefore) : std::nullopt;
        // Writes only when the mark changes, so the usual good send after a good send stores
        // nothing here.
        if (failed != failedBefore) {
            try {
                auto marking = FailedQuestionMark::write(repository->prefs(), core->conversationId, failed);
                co_await std::move(marking);
            } catch (...) {
                // Unmarked, a question with other words is asked beside it: nothing is lost.
                qWarning().noquote() << "Keeping the failed question did not work:"
                                     << errorText(std::current_exception());
            }
        }
    }

    // Asked again because another send may have started while the mark was being written; the
    // state then belongs to that one.
    if (core->isCurrent(token)) {
        ChatState::Changes changes;
        changes.sending = false;
        changes.clearThinking = true;
        changes.clearStreaming = true;
        // A failure leaves the notice alone, so one set by a feature fallback stays visible beside
        // the error. Without a failure the runner's notice decides: it replaces the shown one, or
        // an empty one clears it. A notice that should outlast the send therefore has to be in the
        // runner's result.
        if (failure) {
            changes.error = friendlyChatError(failure);
        } else {
            changes.clearError = true;
            if (notice)
                changes.notice = notice;
            else
                changes.clearNotice = true;
        }
        core->change(changes);
        core->current.reset();
    }
}

// Gives the question of the last failed send, if it is still open. There is no handler here, so a
// store that fails throws to the caller and leaves the state's error unchanged.
QCoro::Task<std::optional<ChatMessage>> readFailedQuestion(std::shared_ptr<ChatControllerCore> core)
{
    auto readingRepository = core->readAsync(settingsRepositoryProvider);
    std::shared_ptr<SettingsRepository> repository = co_await std::move(readingRepository);
    const std::optional<QString> failed
        = FailedQuestionMark::read(*repository->prefs(), core->conversationId);
    if (!failed)
        co_return std::nullopt;
    auto readingIdentity = core->readAsync(localIdentityProvider);
    const LocalIdentity identity = co_await std::move(readingIdentity);
    auto readingMessages = core->readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> messages = co_await std::move(readingMessages);
    auto readingLive = messages->readAll(core->conversationId);
    const QList<ChatMessage> live = co_await std::move(readingLive);
    const std::optional<UnansweredQuestion> open = UnansweredQuestion::of(live, identity.deviceId);
    // The mark may be out of date. If it names q1 but q1 has been answered or deleted, or q2 is
    // the open question now, there is nothing to give back.
    if (!open || open->question.id() != *failed)
        co_return std::nullopt;
    co_return open->question;
}

QCoro::Task<int> runDeleteMessages(std::shared_ptr<ChatControllerCore> core, QStringList ids)
{
    int count = 0;
    try {
        auto readingMessages = core->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> messages = co_await std::move(readingMessages);
        auto readingIdentity = core->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(readingIdentity);
        // One after the other, counting only those the store reports as deleted: three ids with
        // one reported false give 2.
        for (const QString& id : ids) {
            auto deleting = messages->deleteSingle(core->conversationId, id, identity.deviceId);
            if (co_await std::move(deleting))
                ++count;
        }
        // The conversation is touched once for the whole batch, and not at all when nothing was
        // deleted.
        if (count > 0) {
            auto readingConversations = core->readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
            auto touching = conversations->touch(core->conversationId);
            co_await std::move(touching);
        }
    } catch (const std::exception& e) {
        // The failure goes into the state's error, and the caller gets 0 instead of an exception.
        ChatState::Changes changes;
        changes.error = QStringLiteral("批量删除失败：") + QString::fromUtf8(e.what());
        core->change(changes);
        co_return 0;
    }
    co_return count;
}

// Deletes one message and touches the conversation if it was there to delete. False can mean that
// the store deleted nothing or that a step failed; only a failure also sets the state's error.
QCoro::Task<bool> runDeleteSingle(std::shared_ptr<ChatControllerCore> core, QString id)
{
    try {
        auto readingMessages = core->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> messages = co_await std::move(readingMessages);
        auto readingIdentity = core->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(readingIdentity);
        auto deleting = messages->deleteSingle(core->conversationId, id, identity.deviceId);
        const bool deleted = co_await std::move(deleting);
        if (deleted) {
            auto readingConversations = core->readAsync(conversationStoreProvider);
            std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
            auto touching = conversations->touch(core->conversationId);
            co_await std::move(touching);
        }
        co_return deleted;
    } catch (const std::exception& e) {
        ChatState::Changes changes;
        changes.error = QStringLiteral("删除失败：") + QString::fromUtf8(e.what());
        core->change(changes);
    }
    co_return false;
}

// Retracts through the store starting at the given message and returns its text with the number
// removed. Nothing is returned when the id is unknown or a step fails, and only the failure sets
// the state's error.
QCoro::Task<std::optional<RecallResult>> runRecall(std::shared_ptr<ChatControllerCore> core, QString id)
{
    try {
        auto readingMessages = core->readAsync(messageStoreProvider);
        std::shared_ptr<MessageStore> messages = co_await std::move(readingMessages);
        auto readingAll = messages->readAll(core->conversationId);
        const QList<ChatMessage> live = co_await std::move(readingAll);
        auto found
            = std::find_if(live.begin(), live.end(), [&](const ChatMessage& m) { return m.id() == id; });
        if (found == live.end())
            co_return std::nullopt;
        // Taken from the list read before the retraction, because the caller is to get the text
        // back afterwards.
        const QString content = found->content();
        auto readingIdentity = core->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(readingIdentity);
        auto retracting = messages->retractFrom(core->conversationId, id, identity.deviceId);
        const int removed = co_await std::move(retracting);
        auto readingConversations = core->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> conversations = co_await std::move(readingConversations);
        auto touching = conversations->touch(core->conversationId);
        co_await std::move(touching);
        co_return RecallResult { content, removed };
    } catch (const std::exception& e) {
        ChatState::Changes changes;
        changes.error = QStringLiteral("撤回失败：") + QString::fromUtf8(e.what());
        core->change(changes);
    }
    co_return std::nullopt;
}

} // namespace

ChatController::ChatController(di::ProviderContainer& container, QString conversationId)
    : m_core(std::make_shared<ChatControllerCore>())
{
    m_core->container = &container;
    m_core->conversationId = std::move(conversationId);
    m_core->owner = this;
}

// The owner is cleared by hand, and before the cancel, because a QPointer empties itself only in
// the QObject destructor. Cancelling runs the action that wakes the send, which could otherwise
// emit the signal of a half-destroyed controller.
ChatController::~ChatController()
{
    // Leaving the conversation stops its reply; the send stores what arrived and ends quietly.
    m_core->owner = nullptr;
    if (m_core->current)
        m_core->current->cancel();
}

const QString& ChatController::conversationId() const
{
    return m_core->conversationId;
}

const ChatState& ChatController::state() const
{
    return m_core->state;
}

// The coroutine gets its own share of the core, so it may outlive this object. The search and
// thinking flags come from the caller; the switches in the state are not read here.
QCoro::Task<void> ChatController::send(
    QString text, QStringList attachmentPaths, bool webSearch, bool thinking)
{
    return runSend(m_core, std::move(text), std::move(attachmentPaths), webSearch, thinking);
}

// Only cancels. The token stays current, so the send itself still publishes its end and resets the
// sending flag.
void ChatController::stopGenerating()
{
    if (m_core->current)
        m_core->current->cancel();
}

// Flips the switch in the state and returns the state after the change. A send already running
// keeps the flags it was started with.
ChatState ChatController::toggleSearch()
{
    ChatState::Changes changes;
    changes.searchEnabled = !m_core->state.searchEnabled;
    m_core->change(changes);
    return m_core->state;
}

ChatState ChatController::toggleThinking()
{
    ChatState::Changes changes;
    changes.thinkingEnabled = !m_core->state.thinkingEnabled;
    m_core->change(changes);
    return m_core->state;
}

ChatState ChatController::clearNotice()
{
    ChatState::Changes changes;
    changes.clearNotice = true;
    m_core->change(changes);
    return m_core->state;
}

QCoro::Task<int> ChatController::deleteMessages(QStringList messageIds)
{
    return runDeleteMessages(m_core, std::move(messageIds));
}

QCoro::Task<bool> ChatController::deleteSingleMessage(QString messageId)
{
    return runDeleteSingle(m_core, std::move(messageId));
}

QCoro::Task<std::optional<ChatMessage>> ChatController::failedQuestion()
{
    return readFailedQuestion(m_core);
}

QCoro::Task<std::optional<RecallResult>> ChatController::recall(QString messageId)
{
    return runRecall(m_core, std::move(messageId));
}

QCoro::Task<std::shared_ptr<AiProvider>> ChatController::_resolveAi(ConversationSettings settings)
{
    return resolveAi(m_core, std::move(settings));
}

// Builds the controller for one conversation id. The controller keeps just a guarded pointer to
// the container, so it does not prolong the container's life.
const di::Family<ChatController> chatControllerProvider(
    "chatControllerProvider", [](di::Ref ref, const QString& conversationId) {
        return std::make_shared<ChatController>(ref.container(), conversationId);
    });
