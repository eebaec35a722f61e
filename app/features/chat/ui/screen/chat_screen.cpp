/*
 * Shows one conversation: its message list, composer, banners and selection bar, kept in step with
 * provider values and with the state of a chat port. Stored messages arrive through a window
 * holder whose changes run onMessagesChanged, then rebuildList, which fills the model and then
 * settles paging, jumps and scrolling. The running reply takes the other path, from the port
 * through onStateChanged into a provisional bubble. Both paths meet in renderCount_, loadingOlder_
 * and jumpTarget_, which decide how much is requested and whether the list may scroll by itself.
 * Sending, picking and opening files are coroutines that check whether the screen still exists
 * after a wait before touching it.
 */
#include "features/chat/ui/screen/chat_screen.h"

#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "core/files/file_transfer.h"
#include "core/files/stored_file_path.h"
#include "features/chat/application/chat_controller.h"
#include "features/chat/message_window_feed.h"
#include "features/chat/ui/bubble/bubble_content.h"
#include "features/chat/ui/composer/chat_composer.h"
#include "features/chat/ui/composer/chat_status_banners.h"
#include "features/chat/ui/compression/compression_prompt.h"
#include "features/chat/ui/conflict/chat_conflict_prompt.h"
#include "features/chat/ui/conflict/conflict_banner.h"
#include "features/chat/ui/list/message_list_model.h"
#include "features/chat/ui/list/message_list_view.h"
#include "features/chat/ui/screen/chat_screen_port.h"
#include "features/chat/ui/selection/chat_multi_select_bar.h"
#include "features/chat/ui/selection/message_actions.h"
#include "platform/file_dialogs.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "settings/chat_identity_store.h"
#include "theme/app_colors.h"
#include "ui/app_icon.h"
#include "ui/app_toast.h"
#include "ui/busy_group.h"
#include "ui/icon_button.h"
#include "ui/scroll_to_bottom_button.h"
#include "ui/spinner.h"
#include "ui/text_area.h"
#include "ui/warning_strip.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Extensions offered by the image picker, written without a leading dot. The function-local static
// is built on first use and handed out by reference afterwards.
const QStringList& imageExtensions()
{
    static const QStringList list { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("heic") };
    return list;
}

} // namespace

// Builds the widgets first, then the signal wiring, then the data sources, and ends by drawing the
// current state once. The port may be null, in which case one is made over this conversation's
// controller. Widgets created without a parent, such as view_ and placeholder_, get one when they
// are added to a layout.
ChatScreen::ChatScreen(di::ProviderContainer* container, QString conversationId,
    std::optional<QString> jumpToMessageId, QWidget* parent, std::shared_ptr<ChatScreenPort> port)
    : QWidget(parent)
    , container_(container)
    , conversationId_(std::move(conversationId))
    , jumpTarget_(std::move(jumpToMessageId))
    , port_(std::move(port))
    , keyHint_(new ui::WarningStrip(
          ui::Icon::keyOff, QStringLiteral("尚未配置 DeepSeek API Key，消息无法发送"), this))
    , spinner_(new ui::Spinner(24))
    , placeholder_(new QLabel)
    , model_(new MessageListModel(this))
    , view_(new MessageListView)
    , banners_(new ChatStatusBanners(this))
    , budget_(new ChatBudgetHint(this))
    , composer_(new ChatComposer(this))
    , conflictBanner_(new ConflictBanner(this))
    , selectBar_(new ChatMultiSelectBar(this))
{
    if (!port_)
        port_ = ChatScreenPort::over(container_->get(chatControllerProvider, conversationId_));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    keyHint_->setAction(QStringLiteral("去设置"));
    column->addWidget(conflictBanner_);
    column->addWidget(keyHint_);

    // The pages and the jump buttons share one grid cell, so the buttons lie over the list and
    // follow its size without any bookkeeping.
    auto* area = new QWidget(this);
    auto* overlay = new QGridLayout(area);
    overlay->setContentsMargins(0, 0, 0, 0);
    auto* pages = new QWidget(area);
    overlay->addWidget(pages, 0, 0);
    // Pages are addressed by the order in which they are added: 0 is the spinner, 1 the error
    // text, 2 the list. onMessagesChanged and placeholderText rely on these numbers, so a new page
    // belongs at the end.
    stack_ = new QStackedLayout(pages);
    auto* spinnerHolder = new QWidget;
    auto* spinnerRow = new QVBoxLayout(spinnerHolder);
    spinnerRow->addWidget(spinner_, 0, Qt::AlignCenter);
    stack_->addWidget(spinnerHolder);
    placeholder_->setAlignment(Qt::AlignCenter);
    placeholder_->setWordWrap(true);
    stack_->addWidget(placeholder_);
    stack_->addWidget(view_);
    jump_ = new ui::ScrollToBottomButton(
        view_->verticalScrollBar(), ui::ScrollJumpDirection::both, 120, 16, area);
    overlay->addWidget(jump_, 0, 0);
    jump_->raise();
    column->addWidget(area, 1);
    column->addWidget(selectBar_);
    selectBar_->hide();
    compression_ = new CompressionPrompt(container_, conversationId_, this);
    column->addWidget(compression_);
    column->addWidget(banners_);
    column->addWidget(budget_);
    column->addWidget(composer_);
    budget_->hide();

    view_->setModel(model_);
    // The view calls this back when it needs a bubble's options, so the members are read at that
    // moment. Whoever changes one of them must call refreshBubbles to make it show. actions_ is
    // tested because it is created only further down.
    view_->setOptionsFor([this](const ChatMessage& m) {
        BubbleOptions o;
        o.fontFamily = fonts_.familyFor(m, isGroup_);
        o.isGroup = isGroup_;
        o.memberIds = memberIds_;
        o.memberTitles = memberTitles_;
        o.profile = SpeakerHeader::profileFor(m, isGroup_, identities_.get());
        o.canRecall = m.role() == MessageRole::user;
        o.selected = actions_ && actions_->isSelected(m.id());
        o.selectionMode = actions_ && actions_->isSelecting();
        // The report entry needs the support contact, which this build does not offer.
        o.canReport = false;
        return o;
    });

    connect(keyHint_, &ui::WarningStrip::actionTriggered, this, &ChatScreen::_openGlobalSettings);
    connect(view_, &MessageListView::scrolled, this, &ChatScreen::onScrolled);
    connect(view_, &MessageListView::loadMoreRequested, this, &ChatScreen::loadMore);
    // Flipping the flag changes the wanted window as well as the model's view of it; rebuildList
    // takes care of both.
    connect(view_, &MessageListView::foldToggleRequested, this, [this] {
        showFolded_ = !showFolded_;
        rebuildList();
    });
    // Must exist before the first onMessagesChanged and onStateChanged calls at the end of the
    // constructor, since autoScroll and onStateChanged use it without a null test. The same holds
    // for conflicts_, which both paths sync.
    actions_ = new MessageActions(this, container_, port_,
        { .window = [this] { return renderedWindow(); },
            .recalled = [this](const QString& text) { refillComposer(text); } });
    connect(actions_, &MessageActions::selectionChanged, this, &ChatScreen::onSelectionChanged);
    connect(view_, &MessageListView::copyRequested, actions_, &MessageActions::copyMessage);
    connect(view_, &MessageListView::recallRequested, this,
        [this](const ChatMessage& m) { actions_->confirmRecall(m); });
    connect(view_, &MessageListView::deleteRequested, this,
        [this](const ChatMessage& m) { actions_->confirmDeleteSingle(m); });
    connect(view_, &MessageListView::anchorToggleRequested, this,
        [this](const ChatMessage& m) { actions_->togglePin(m); });
    connect(view_, &MessageListView::selectRequested, actions_, &MessageActions::toggleSelection);
    connect(view_, &MessageListView::rangeDividerTapped, actions_, &MessageActions::selectRangeTo);
    // An entry whose editor or page lives outside this widget is announced by a signal. If nobody
    // is connected the click would do nothing visible, so a toast answers instead. The other
    // isSignalConnected branches here follow the same pattern.
    connect(view_, &MessageListView::reportRequested, this, [this](const ChatMessage& m) {
        if (isSignalConnected(QMetaMethod::fromSignal(&ChatScreen::messageActionRequested)))
            Q_EMIT messageActionRequested(QStringLiteral("report"), m);
        else
            standIn(QStringLiteral("report"));
    });
    connect(selectBar_, &ChatMultiSelectBar::cancelRequested, actions_, &MessageActions::clearSelection);
    connect(selectBar_, &ChatMultiSelectBar::selectAllRequested, actions_, &MessageActions::selectAll);
    connect(selectBar_, &ChatMultiSelectBar::copyRequested, actions_, &MessageActions::copySelected);
    // The deletion of the selection runs once per press, its button busy until it has ended.
    auto* deleting = new ui::BusyGroup(this);
    deleting->bind(selectBar_->deleteButton(), [this] { return actions_->confirmDeleteSelected(); });
    conflicts_ = new ChatConflictPrompt(this, container_, conflictBanner_);
    connect(view_, &MessageListView::identityEditRequested, this, [this](const QString& kind) {
        if (isSignalConnected(QMetaMethod::fromSignal(&ChatScreen::identityEditorRequested)))
            Q_EMIT identityEditorRequested(conversationId_, kind);
        else
            standIn(QStringLiteral("身份编辑"));
    });
    connect(view_, &MessageListView::attachmentRequested, this,
        [this](const MessageAttachment& a) { _openAttachment(a); });
    connect(view_, &MessageListView::citationRequested, this, [](const QString& url) {
        // Only web links leave the app; anything else in a model's answer is ignored.
        const QUrl parsed(url, QUrl::StrictMode);
        if (parsed.isValid()
            && (parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https")))
            QDesktopServices::openUrl(parsed);
    });

    connect(composer_, &ChatComposer::toggleThinking, this, [this] { port_->toggleThinking(); });
    connect(composer_, &ChatComposer::toggleWebSearch, this, [this] { port_->toggleSearch(); });
    connect(composer_, &ChatComposer::stop, this, [this] { port_->stopGenerating(); });
    connect(composer_, &ChatComposer::send, this, [this] { _send(); });
    connect(composer_, &ChatComposer::addImage, this, [this] { _pickAttachment(true); });
    connect(composer_, &ChatComposer::addFile, this, [this] { _pickAttachment(false); });
    connect(composer_, &ChatComposer::openAttachments, this, [this] {
        if (isSignalConnected(QMetaMethod::fromSignal(&ChatScreen::attachmentBrowserRequested)))
            Q_EMIT attachmentBrowserRequested(conversationId_);
        else
            standIn(QStringLiteral("附件管理"));
    });
    connect(composer_, &ChatComposer::openSettings, this, [this] {
        if (isSignalConnected(QMetaMethod::fromSignal(&ChatScreen::conversationSettingsRequested)))
            Q_EMIT conversationSettingsRequested(conversationId_);
        else
            standIn(QStringLiteral("会话设置"));
    });
    connect(banners_, &ChatStatusBanners::noticeDismissed, this, [this] { port_->clearNotice(); });
    connect(port_.get(), &ChatScreenPort::stateChanged, this, &ChatScreen::onStateChanged);

    // watchProviders comes first because the calls after it read the holders it fills. The two on…
    // handlers are then called by hand: their signals report later changes, not the values that
    // are there already.
    watchProviders();
    readAsyncInputs();
    onMessagesChanged();
    onStateChanged();
    _offerFailedQuestion();
}

QList<ChatMessage> ChatScreen::renderedWindow() const
{
    return model_->windowMessages();
}

// Selection lives in actions_; this copies its consequences to the widgets. The jump buttons move
// up to a padding of 60 while the bar shows, and the bubbles are refreshed because their selected
// and selectionMode options are computed from actions_ at draw time.
void ChatScreen::onSelectionChanged()
{
    const bool selecting = actions_->isSelecting();
    selectBar_->setCount(int(actions_->selection().size()));
    selectBar_->setVisible(selecting);
    jump_->setBottomPadding(selecting ? 60 : 16);
    view_->setRangeDividers(selecting);
    view_->refreshBubbles();
}

// Puts a recalled message's text back for editing. It replaces what the composer held and empties
// the pending attachments too, then places the cursor behind the text so that typing continues it.
void ChatScreen::refillComposer(const QString& text)
{
    composer_->setText(text);
    setAttachments({});
    if (ui::TextArea* field = composer_->field()) {
        QPlainTextEdit* editor = field->editor();
        editor->moveCursor(QTextCursor::End);
        editor->setFocus(Qt::OtherFocusReason);
    }
}

ChatScreen::~ChatScreen()
{
    // The feed closes when its last holder lets go, and a closing feed announces it: this
    // half-destroyed screen must not hear that.
    if (window_)
        disconnect(window_.get(), nullptr, this, nullptr);
    window_.reset();
}

// Takes hold of the live values this screen depends on and subscribes to them twice over: to
// changes of the value, and to invalidation of its provider entry, after which the old holder has
// to be replaced by a new one.
void ChatScreen::watchProviders()
{
    const QString id = conversationId_;
    window_ = container_->get(messageWindowProvider, id);
    conversations_ = container_->read(conversationsProvider);
    compaction_ = container_->get(compactionViewProvider, id);
    settings_ = container_->get(settingsProvider, id);
    drafts_ = container_->get(draftAttachmentsProvider, id);
    sendingInProgress_ = container_->get(sendingInProgressProvider, id);
    // A change of the compaction view alters which messages are folded, and with that the window
    // request, so it takes the same route as a change of the messages themselves.
    for (LiveValueBase* live : std::initializer_list<LiveValueBase*> { window_.get(), compaction_.get() })
        connect(live, &LiveValueBase::changed, this, &ChatScreen::onMessagesChanged);
    connect(conversations_.get(), &LiveValueBase::changed, this, &ChatScreen::refreshChrome);
    connect(settings_.get(), &LiveValueBase::changed, this, &ChatScreen::refreshChrome);
    connect(drafts_.get(), &LiveValueBase::changed, this,
        [this] { composer_->setPendingAttachments(int(attachments().size())); });

    // Entries that are invalidated are read anew.
    auto rewatch = [this, id](auto& holder, const auto& family, auto handler) {
        container_->onInvalidated(family, this, [this, id, &holder, &family, handler](const QString& key) {
            // An empty key stands for the whole family, so it concerns this conversation too.
            // Other conversations' keys are skipped.
            if (!key.isEmpty() && key != id)
                return;
            // The connection belonged to the previous object, so the new one is connected afresh.
            // The handler then runs once directly, because the new object may already hold a value
            // and have no change left to report.
            holder = container_->get(family, id);
            connect(holder.get(), &LiveValueBase::changed, this, handler);
            (this->*handler)();
        });
    };
    rewatch(window_, messageWindowProvider, &ChatScreen::onMessagesChanged);
    // Whoever changed the conversation behind the store's back says so here.
    container_->onInvalidated(messagesProvider, this, [this, id](const QString& key) {
        if ((key.isEmpty() || key == id) && window_)
            window_->reload();
    });
    rewatch(compaction_, compactionViewProvider, &ChatScreen::onMessagesChanged);
    rewatch(settings_, settingsProvider, &ChatScreen::refreshChrome);
    container_->onInvalidated(conversationsProvider, this, [this](const QString&) {
        conversations_ = container_->read(conversationsProvider);
        connect(conversations_.get(), &LiveValueBase::changed, this, &ChatScreen::refreshChrome);
        refreshChrome();
    });
    // An invalidation of one of these five reads the whole set again. That includes the render
    // limit, which applyRenderLimit ignores once the count has been set.
    for (const di::ProviderBase* p :
        std::initializer_list<const di::ProviderBase*> { &chatRenderLimitProvider, &fontAiProvider,
            &fontUserProvider, &apiKeyConfiguredProvider, &chatIdentityStoreProvider }) {
        container_->onInvalidated(*p, this, [this](const QString&) { readAsyncInputs(); });
    }
}

// Reads the values that arrive asynchronously, one after another. Each group has its own try
// block, so a failing read leaves its default in place and the following ones still run.
void ChatScreen::readAsyncInputs()
{
    QPointer<ChatScreen> self(this);
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine frame, whereas captures would live in the closure, which is gone as soon
    // as readAsyncInputs returns at the first wait.
    auto read = [](QPointer<ChatScreen> self, di::ProviderContainer* container) -> QCoro::Task<void> {
        try {
            auto limit = container->readAsync(chatRenderLimitProvider);
            const qint64 value = co_await std::move(limit);
            if (self) {
                self->renderLimit_ = value;
                self->applyRenderLimit();
            }
        } catch (...) {
            // The default render window stays.
        }
        try {
            auto key = container->readAsync(apiKeyConfiguredProvider);
            const bool value = co_await std::move(key);
            if (self) {
                self->apiKeyConfigured_ = value;
                self->refreshChrome();
            }
        } catch (...) {
            // A key that cannot be read counts as not configured, so the hint strip shows.
            if (self) {
                self->apiKeyConfigured_ = false;
                self->refreshChrome();
            }
        }
        try {
            auto ai = container->readAsync(fontAiProvider);
            std::optional<Json> aiFont = co_await std::move(ai);
            auto user = container->readAsync(fontUserProvider);
            std::optional<Json> userFont = co_await std::move(user);
            // Both fonts are stored together after the second wait, so refreshChrome resolves them
            // as a pair and the bubbles are not redrawn with one new and one old font.
            if (self) {
                self->fontAi_ = std::move(aiFont);
                self->fontUser_ = std::move(userFont);
                self->refreshChrome();
            }
        } catch (...) {
            // The default fonts stay; a later change of them is read again.
        }
        try {
            auto store = container->readAsync(chatIdentityStoreProvider);
            std::shared_ptr<ChatIdentityStore> identities = co_await std::move(store);
            if (self) {
                self->identities_ = std::move(identities);
                self->applyStreamingSpeaker();
                self->view_->refreshBubbles();
            }
        } catch (...) {
            // Without the identities the bubbles show the default names and avatars.
        }
    };
    read(self, container_);
}

// Sets the initial number of rendered messages from the setting, once. A second application would
// undo the rows that loadMore or a jump has added since.
void ChatScreen::applyRenderLimit()
{
    if (renderCountInitialised_ || !renderLimit_)
        return;
    // The limit is held within 5 to 500, so 3 becomes 5 and 2000 becomes 500. The rows a jump
    // needs are compared after the clamp: a target 700 messages from the end keeps 700 rows even
    // though the setting cannot ask for that many.
    renderCount_ = std::max(int(std::clamp<qint64>(*renderLimit_, 5, 500)), jumpNeeded_);
    renderCountInitialised_ = true;
    rebuildList();
    // The setting may arrive after the jump was laid out: bring the target back into view.
    if (jumpNeeded_ > 0 && jumpTarget_) {
        const QString target = *jumpTarget_;
        QTimer::singleShot(0, view_, [view = view_, target] { view->revealMessage(target); });
    }
}

// Recomputes what surrounds and styles the messages: group data, fonts, key hint and attachment
// count. It may run at any time and with holders that have no value yet; the screen then counts as
// a plain, non-group conversation.
void ChatScreen::refreshChrome()
{
    // Group flag, members and their titles.
    bool group = false;
    QStringList members;
    QHash<QString, QString> titles;
    if (conversations_ && conversations_->hasValue()) {
        const QList<Conversation>& all = conversations_->value();
        for (const Conversation& c : all) {
            if (c.id() == conversationId_) {
                group = c.isGroup();
                members = c.memberIds();
            }
        }
        // Members are themselves conversations, so their titles come from the same list. This
        // needs a second pass, because a member may stand before the group in the list and would
        // be missed while the member ids are still unknown.
        for (const Conversation& c : all)
            if (members.contains(c.id()))
                titles.insert(c.id(), c.title());
    }
    std::optional<ConversationSettings> settings;
    if (settings_ && settings_->hasValue())
        settings = settings_->value();
    const MessageFonts fonts = MessageFonts::resolve(settings, fontAi_, fontUser_);
    // Redrawing the bubbles is saved for a real difference, as this method also runs for changes
    // that concern other conversations or the key alone.
    const bool changed = group != isGroup_ || members != memberIds_ || titles != memberTitles_
        || fonts.aiFamily != fonts_.aiFamily || fonts.userFamily != fonts_.userFamily
        || fonts.groupFonts != fonts_.groupFonts;
    isGroup_ = group;
    memberIds_ = members;
    memberTitles_ = titles;
    fonts_ = fonts;
    applyStreamingSpeaker();
    if (changed)
        view_->refreshBubbles();

    // Still loading counts as not configured.
    keyHint_->setVisible(!apiKeyConfigured_.value_or(false));
    composer_->setPendingAttachments(int(attachments().size()));
}

// Chooses the page to show. The request is brought up to date first, so that the tests below see
// the window after it was asked for the right messages.
void ChatScreen::onMessagesChanged()
{
    syncWindowRequest();
    if (!window_ || window_->isLoading()) {
        stack_->setCurrentIndex(0);
        return;
    }
    // An error replaces the list only if there is nothing to show. When a later read fails, the
    // messages from the earlier one stay on screen.
    if (window_->hasError() && !window_->hasValue()) {
        placeholder_->setText(QStringLiteral("加载失败: ") + window_->errorText());
        stack_->setCurrentIndex(1);
        return;
    }
    stack_->setCurrentIndex(2);
    rebuildList();
}

// Describes the window this screen needs right now, from the render count, the folded set and the
// jump target. syncWindowRequest sends it and windowSettled compares against it, so a new input to
// the window belongs here and not in either of them.
MessageWindowRequest ChatScreen::wantedWindow() const
{
    MessageWindowRequest request;
    // renderCount_ counts from the newest message back; the floor of 1 keeps the request from
    // asking for none.
    request.limit = std::max(renderCount_, 1);
    if (!showFolded_ && compaction_ && compaction_->hasValue() && compaction_->value()) {
        request.excludedIds = compaction_->value()->foldedIds();
        // One order, so that the same folded set is the same request.
        request.excludedIds.sort();
    }
    request.anchorId = jumpTarget_;
    return request;
}

// Must be called after a change to renderCount_, showFolded_ or the compaction, since the holder
// does not see these members itself.
void ChatScreen::syncWindowRequest()
{
    // The folded messages first: reading the window without them would show them for a moment
    // and read it twice.
    if (!window_ || (compaction_ && compaction_->isLoading()))
        return;
    window_->setRequest(wantedWindow());
}

// True once nothing is under way any more: the value answers the holder's current request, that
// request is what the screen wants now, and the model has taken over the same total. Any one of
// these alone can hold while a newer read is still outstanding.
bool ChatScreen::windowSettled() const
{
    return window_ && window_->hasValue() && !window_->hasError() && window_->request()
        && window_->value().request == *window_->request() && *window_->request() == wantedWindow()
        && model_->total() == window_->value().total;
}

// Hands the window to the model and then runs the follow-up steps in a fixed order. Paging ends
// first, the jump may enlarge the render count next, and autoScroll comes after both because it
// gives way to them.
void ChatScreen::rebuildList()
{
    if (!window_ || !window_->hasValue())
        return;
    syncWindowRequest();
    QSet<QString> folded;
    if (compaction_ && compaction_->hasValue() && compaction_->value())
        for (const QString& id : compaction_->value()->foldedIds())
            folded.insert(id);
    const MessageWindow& window = window_->value();
    model_->setRenderCount(renderCount_);
    model_->setWindow(window.messages, window.total, folded, showFolded_);
    // The older messages asked for have arrived (or cannot): keep the reading position.
    if (olderPending_
        && (window.request.limit >= renderCount_ || model_->windowStart() <= model_->total() - renderCount_
            || window_->hasError()))
        finishLoadOlder();
    processJump();
    autoScroll();
    conflicts_->sync();
}

// Brings the message the screen was opened for into view, once. handledJump_ remembers the target,
// so later rebuilds do not pull the user back to it.
void ChatScreen::processJump()
{
    if (!jumpTarget_ || handledJump_ == jumpTarget_)
        return;
    // Only a read that looked for the target can tell whether it is there.
    if (!window_ || !window_->hasValue() || window_->value().request.anchorId != jumpTarget_)
        return;
    // Marked as handled before the lookup: a target missing from a window that was read for it
    // will not be searched for again.
    handledJump_ = jumpTarget_;
    const int i = model_->indexOfMessage(*jumpTarget_);
    if (i < 0)
        return;
    // Rows are rendered from the end, so the target at index i needs total minus i of them. At
    // index 50 of 200 messages that is 150. jumpNeeded_ keeps the number for applyRenderLimit, in
    // case the setting arrives later.
    const int needed = model_->total() - i;
    jumpNeeded_ = needed;
    if (renderCount_ < needed) {
        renderCount_ = needed;
        model_->setRenderCount(renderCount_);
        syncWindowRequest();
    }
    const QString target = *jumpTarget_;
    // Deferred to the next turn of the event loop, so that the list has taken in the new rows.
    // view_ is the timer's context object, which drops the call if the view is destroyed first.
    QTimer::singleShot(0, view_, [view = view_, target] { view->revealMessage(target); });
}

void ChatScreen::autoScroll()
{
    // While messages are selected the list stays where the user is reading.
    if (jumpTarget_ || loadingOlder_ || actions_->isSelecting())
        return;
    QTimer::singleShot(0, view_, [view = view_] { view->animateToEnd(); });
}

// Sets name, avatar and font of the provisional bubble. It depends on the port's state, the group
// data, the fonts and the identities, and is therefore called from each place that updates one of
// them. Outside a group the header is empty and the general AI font applies.
void ChatScreen::applyStreamingSpeaker()
{
    const ChatState& st = port_->state();
    // In a group, the member whose turn it is heads the provisional bubble as it will head the
    // stored one, in that member's font.
    std::optional<SpeakerHeader> header;
    std::optional<QString> font = fonts_.aiFamily;
    if (st.streamingSpeaker && isGroup_) {
        // A throwaway message with empty id and text carries the speaker, so the header and font
        // come from the same functions that serve stored messages and the two cannot drift apart.
        ChatMessage::CreateOptions options;
        options.speakerId = st.streamingSpeaker->id;
        options.speakerName = st.streamingSpeaker->name;
        const ChatMessage turn
            = ChatMessage::create(QString(), conversationId_, QString(), MessageRole::assistant, options);
        header = SpeakerHeader::of(
            turn, true, memberIds_, memberTitles_, SpeakerHeader::profileFor(turn, true, identities_.get()));
        font = fonts_.familyFor(turn, true);
    }
    view_->setStreamingHeader(header);
    view_->setStreamingFont(font);
}

// Mirrors the port's state into the composer, the banners and the provisional bubble. It runs for
// each state change, including ones that leave the answer untouched, so the steps below have to
// cope with repeated values.
void ChatScreen::onStateChanged()
{
    const ChatState& st = port_->state();
    composer_->setThinking(st.thinkingEnabled);
    composer_->setWebSearch(st.searchEnabled);
    composer_->setSending(st.sending);
    banners_->setState(st.error, st.notice, st.sending);
    budget_->setVisible(st.lastBudget.has_value());
    if (st.lastBudget)
        budget_->setSummary(st.lastBudget->summary());
    applyStreamingSpeaker();
    // Reasoning that arrives before the first piece of the answer shows in the provisional
    // bubble too ("正在生成…" below it).
    if (st.streamingAnswer || (st.sending && st.thinkingPreview))
        model_->setStreaming(MessageListModel::Streaming {
            st.thinkingPreview.value_or(QString()), st.streamingAnswer.value_or(QString()) });
    else
        model_->setStreaming(std::nullopt);
    const int length = st.streamingAnswer ? int(st.streamingAnswer->size()) : 0;
    // The list follows only when the answer has grown. For lengths 0, 12, 12, 40 it scrolls at 12
    // and at 40; the repeated 12, say from a new notice, leaves the user's position alone. Length
    // 0 resets the mark for the next answer.
    if (length > lastSeenStreamLength_ && length > 0) {
        lastSeenStreamLength_ = length;
        if (!jumpTarget_ && !loadingOlder_ && !actions_->isSelecting())
            view_->followStream();
    } else if (length == 0) {
        lastSeenStreamLength_ = 0;
    }
    conflicts_->sync();
}

// Loads older messages when the user reaches the top. A list that fits the viewport has maxScroll
// 0 and sits at offset 0 permanently, so without that test it would keep paging by itself.
void ChatScreen::onScrolled(int offset)
{
    if (loadingOlder_ || !view_->isVisible())
        return;
    // Only at the very top edge: the list also passes small offsets while it animates away.
    if (offset <= 0 && view_->maxScroll() > 0 && renderCount_ < model_->total())
        loadMore();
}

// Extends the list upwards by up to 20 messages. loadingOlder_ stays set from here until the timer
// in finishLoadOlder has run, which blocks a second load and keeps autoScroll and followStream
// from moving the list in between.
void ChatScreen::loadMore()
{
    if (loadingOlder_)
        return;
    loadingOlder_ = true;
    view_->setLoadingOlder(true);
    // Offset and content height are taken before the render count changes, since finishLoadOlder
    // needs the old height to work out how much was added.
    olderOffset_ = view_->scrollOffset();
    olderExtent_ = view_->maxScroll() + view_->viewport()->height();
    // Near the beginning the step is cut short: 50 of 63 messages become 63, not 70.
    renderCount_ = std::clamp(renderCount_ + 20, 0, model_->total());
    model_->setRenderCount(renderCount_);
    olderPending_ = true;
    // At hand already, or read from the store first (the rows arrive with the next window).
    if (model_->windowStart() <= model_->total() - renderCount_)
        finishLoadOlder();
    else
        syncWindowRequest();
}

// Ends a load started by loadMore and restores what the user was reading. olderPending_ is cleared
// at once so that another rebuild cannot finish the same load twice.
void ChatScreen::finishLoadOlder()
{
    olderPending_ = false;
    // Keep the reading position: the rows added above push the content down by their height.
    const int oldOffset = olderOffset_;
    // New content height minus the old one. If it grew from 3000 to 3800 pixels while the offset
    // was 0, the new offset is 800, which is where the former first row now lies. A shrunken list
    // gives a negative value, later raised to 0.
    const int added = view_->maxScroll() + view_->viewport()->height() - olderExtent_;
    QPointer<ChatScreen> self(this);
    QTimer::singleShot(0, this, [self, oldOffset, added] {
        if (!self)
            return;
        self->view_->setScrollOffset(oldOffset + std::max(0, added));
        self->loadingOlder_ = false;
        self->view_->setLoadingOlder(false);
    });
}

// Files waiting to be sent with the next message. They live in the drafts holder and not in the
// screen, and an absent value reads as an empty list.
QList<DraftAttachment> ChatScreen::attachments() const
{
    return drafts_ && drafts_->hasValue() ? drafts_->value() : QList<DraftAttachment> {};
}

// Publishes the list to the holder; the composer's count follows through the changed connection
// made in watchProviders.
void ChatScreen::setAttachments(QList<DraftAttachment> list)
{
    drafts_->publish(std::move(list));
}

// Answers an action that has no listener. The argument tells the call sites apart in the code,
// while the toast text is the same for each.
void ChatScreen::standIn(const QString& what)
{
    Q_UNUSED(what);
    showAppToast(this, QStringLiteral("此功能即将推出"), 2s);
}

void ChatScreen::_openGlobalSettings()
{
    if (isSignalConnected(QMetaMethod::fromSignal(&ChatScreen::globalSettingsRequested)))
        Q_EMIT globalSettingsRequested();
    else
        standIn(QStringLiteral("全局设置"));
}

// The error text while its page is showing, otherwise empty, so that a text left over from an
// earlier failure is not reported.
QString ChatScreen::placeholderText() const
{
    return stack_->currentIndex() == 1 ? placeholder_->text() : QString();
}

// Sends the composer's text and the pending files. Input is cleared before the wait for the reply
// and given back if the send fails; the early returns before that point leave it untouched.
QCoro::Task<void> ChatScreen::_send()
{
    QPointer<ChatScreen> self(this);
    const QString text = composer_->text().trimmed();
    const QList<DraftAttachment> pending = attachments();
    if (text.isEmpty() && pending.isEmpty())
        co_return;
    if (text.isEmpty() && isGroup_) {
        // A group send carries text only: nothing is cleared, the files wait for a message.
        showAppToast(this, QStringLiteral("群聊只发送文字，请输入消息内容"));
        co_return;
    }
    di::ProviderContainer* container = container_;
    bool configured = false;
    try {
        // The key is read anew instead of taking apiKeyConfigured_, which may still be unset while
        // its first read is running.
        auto reading = container->readAsync(apiKeyConfiguredProvider);
        configured = co_await std::move(reading);
    } catch (...) {
        configured = false;
    }
    if (!self)
        co_return;
    if (!configured) {
        _openGlobalSettings();
        co_return;
    }

    // From here the screen may close at any wait: keep what the send needs in locals. The port
    // is held weakly: leaving the conversation must release its sender, which stops the reply
    // and stores what had arrived.
    std::weak_ptr<ChatScreenPort> weakPort = port_;
    auto drafts = drafts_;
    auto sending = sendingInProgress_;
    // Taken again after the wait for the key, as the pending list may have changed meanwhile. This
    // copy also serves to restore the files after a failure.
    const QList<DraftAttachment> copy = attachments();
    QStringList paths;
    for (const DraftAttachment& a : copy)
        paths << a.path;
    composer_->clear();
    drafts->publish({});
    // Raised just before the send and lowered after it on both outcomes, because the exception is
    // caught in between. It goes through the local holder, so it is lowered even if the screen has
    // closed.
    sending->publish(true);
    // A copy, not a reference: the switches are passed on as they stood at the start, whatever the
    // port does to its state during the send.
    const ChatState before = port_->state();
    std::exception_ptr failure;
    try {
        auto task = port_->send(text, paths, before.searchEnabled, before.thinkingEnabled);
        co_await std::move(task);
    } catch (...) {
        // Kept for later so that a thrown failure and an error reported in the port's state share
        // the same restoring code below.
        failure = std::current_exception();
    }
    sending->publish(false);
    // Without the port the conversation was left mid-send: the reply was stopped, its question
    // is stored, and there is no error state left to read.
    const std::shared_ptr<ChatScreenPort> port = weakPort.lock();
    if (!failure && !(port && port->state().error))
        co_return;
    // Nothing the user gave is lost: the files go back to the pending list (which outlives the
    // screen), and the text to the composer while it is shown.
    QList<DraftAttachment> restored = copy;
    // Files added during the send go behind the returned ones: a and b sent, c added meanwhile,
    // gives a, b, c.
    if (drafts->hasValue())
        restored << drafts->value();
    drafts->publish(restored);
    if (!self)
        co_return;
    // Text typed during the send takes precedence over the returned text.
    if (self->composer_->text().trimmed().isEmpty())
        self->composer_->setText(text);
    // Only a thrown failure needs a toast. An error in the port's state already reaches the
    // banners through onStateChanged.
    if (failure)
        showAppToast(self, QStringLiteral("发送失败：") + errorText(failure), 5s, true);
}

// On opening, puts a question whose reply failed back into the composer with its files, ready to
// be sent again. The constructor starts it without waiting, so the user may have typed or sent
// something before the answer comes.
QCoro::Task<void> ChatScreen::_offerFailedQuestion()
{
    QPointer<ChatScreen> self(this);
    std::optional<ChatMessage> question;
    try {
        auto reading = port_->failedQuestion();
        question = co_await std::move(reading);
    } catch (...) {
        // The composer starts empty, as it always did; the question is still in the list.
        co_return;
    }
    // Whatever the user began meanwhile stays.
    if (!self || !question || self->port_->state().sending || !self->composer_->text().trimmed().isEmpty())
        co_return;
    self->composer_->setText(question->content());
    // Text and files are decided separately: files already pending stay as they are, and the
    // question's own are then not added.
    if (!self->attachments().isEmpty())
        co_return;
    QList<DraftAttachment> files;
    for (const MessageAttachment& attachment : question->attachments()) {
        const QString path = StoredFilePath::readable(attachment.localPath().value_or(QString()));
        // Only files that may be read and still exist are offered; the rest are left out silently
        // while the text is restored all the same.
        if (!path.isEmpty() && QFileInfo::exists(path))
            files << DraftAttachment { path, attachment.fileName().value_or(QFileInfo(path).fileName()) };
    }
    if (!files.isEmpty())
        self->setAttachments(files);
}

// Lets the user pick several files and adds them to the pending list. With imagesOnly set, the
// dialog is given the image extensions.
QCoro::Task<void> ChatScreen::_pickAttachment(bool imagesOnly)
{
    QPointer<ChatScreen> self(this);
    FileDialogs::OpenRequest request;
    request.title = imagesOnly ? QStringLiteral("添加图片") : QStringLiteral("添加文件");
    if (imagesOnly)
        request.extensions = imageExtensions();
    request.multiple = true;
    QStringList picked;
    try {
        auto opening = FileDialogs::instance().openFiles(request);
        picked = co_await std::move(opening);
    } catch (const std::exception& e) {
        if (self)
            showAppToast(self, QStringLiteral("读取附件失败：") + QString::fromUtf8(e.what()), 5s, true);
        co_return;
    }
    if (!self || picked.isEmpty())
        co_return;
    QList<DraftAttachment> added;
    for (const QString& path : picked) {
        // Each file has its own try block, so one that cannot be kept shows its toast and the
        // others are still added. A file that yields no path is passed over without a message.
        try {
            auto retaining = retainPickedFile(path);
            std::optional<QString> kept = co_await std::move(retaining);
            if (!self)
                co_return;
            if (!kept)
                continue;
            // The path is that of the retained file, but the name shown comes from the file the
            // user picked, as the two paths may differ.
            added << DraftAttachment { *kept, QFileInfo(path).fileName() };
        } catch (const std::exception& e) {
            if (!self)
                co_return;
            showAppToast(self, QStringLiteral("读取附件失败：") + QString::fromUtf8(e.what()), 5s, true);
        }
    }
    // The same file picked twice is listed twice.
    setAttachments(attachments() + added);
}

// Opens an attachment's stored file in an outside application. The attachment is taken by value
// because a reference could dangle once the coroutine has been suspended.
QCoro::Task<void> ChatScreen::_openAttachment(MessageAttachment attachment)
{
    QPointer<ChatScreen> self(this);
    const QString path = attachment.localPath().value_or(QString());
    // The path may have come from another device or a package: one this device may not read
    // counts as not here, and is not even looked up.
    if (StoredFilePath::readable(path).isEmpty()) {
        showAppToast(this, QStringLiteral("附件原件不在本机（可能来自另一台设备的同步），仅显示文件名"));
        co_return;
    }
    try {
        auto opening = openStoredFile(path);
        const bool opened = co_await std::move(opening);
        // A false result and an exception are told apart for the user: no application took the
        // file, or opening it failed.
        if (self && !opened)
            showAppToast(self, QStringLiteral("没有找到可以打开此文件的应用"), 5s, true);
    } catch (...) {
        if (self)
            showAppToast(self, QStringLiteral("无法打开此文件"), 5s, true);
    }
}

void ChatScreen::mousePressEvent(QMouseEvent* event)
{
    // A click outside the field takes the focus away from it.
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void ChatScreen::keyPressEvent(QKeyEvent* event)
{
    // Escape leaves the multi-select mode, like the bar's close button; keys that the list or
    // the composer leave unused arrive here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && actions_
        && actions_->isSelecting()) {
        actions_->clearSelection();
        event->accept();
        return;
    }
    // The base class ignores keys it has no use for, which lets them travel on to the parent
    // widget.
    QWidget::keyPressEvent(event);
}
