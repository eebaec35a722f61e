#pragma once

#include "base/json.h"
#include "base/live_value.h"
#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "data/models/draft_attachment.h"
#include "data/models/message_window.h"
#include "features/chat/ui/screen/message_fonts.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace di {
class ProviderContainer;
}
namespace ui {
class ScrollToBottomButton;
class Spinner;
class WarningStrip;
} // namespace ui
class ChatBudgetHint;
class ChatComposer;
class CompressionPrompt;
class ChatConflictPrompt;
class ChatMultiSelectBar;
class ConflictBanner;
class MessageActions;
class ChatIdentityStore;
class ChatScreenPort;
class ChatStatusBanners;
class MessageListModel;
class MessageListView;
class MessageWindowFeed;
class QLabel;
class QStackedLayout;

// The chat pane of one conversation: the message list with its render window, the strips
// around it and the composer. It owns no stored data: it watches the conversation's providers,
// hands sends and the composer's switches to the conversation's sender, and asks its host to
// open the sheets that belong to a conversation. Made for one conversation id (and optionally
// a message to jump to); another conversation or jump is another screen.
class ChatScreen : public QWidget {
    Q_OBJECT
public:
    ChatScreen(di::ProviderContainer* container, QString conversationId,
        std::optional<QString> jumpToMessageId = {}, QWidget* parent = nullptr,
        std::shared_ptr<ChatScreenPort> port = nullptr);
    ~ChatScreen() override;

    const QString& conversationId() const { return conversationId_; }

    // Parts, for the host and for tests.
    MessageListView* listView() const { return view_; }
    MessageListModel* listModel() const { return model_; }
    ChatComposer* composer() const { return composer_; }
    ChatStatusBanners* statusBanners() const { return banners_; }
    ChatBudgetHint* budgetHint() const { return budget_; }
    ui::WarningStrip* apiKeyHint() const { return keyHint_; }
    MessageActions* messageActions() const { return actions_; }
    ChatMultiSelectBar* multiSelectBar() const { return selectBar_; }
    ConflictBanner* conflictBanner() const { return conflictBanner_; }
    ChatConflictPrompt* conflictPrompt() const { return conflicts_; }
    CompressionPrompt* compressionPrompt() const { return compression_; }
    // The messages rendered now, oldest first (what a selection acts on).
    QList<ChatMessage> renderedWindow() const;
    // The text shown in place of the list ("加载失败: …"), empty when the list shows.
    QString placeholderText() const;
    int renderCount() const { return renderCount_; }
    // The list shows the answer to the screen's latest read of the conversation (tests).
    bool windowSettled() const;

Q_SIGNALS:
    // The sheets and dialogs of a conversation; the host opens them. Without a receiver the
    // screen says that the function is not available yet.
    void globalSettingsRequested();
    void conversationSettingsRequested(const QString& conversationId);
    void attachmentBrowserRequested(const QString& conversationId);
    void identityEditorRequested(const QString& conversationId, const QString& kind);
    // Bubble actions the screen does not run itself (today only "report").
    void messageActionRequested(const QString& action, const ChatMessage& message);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void watchProviders();
    void readAsyncInputs();
    void onMessagesChanged();
    void onStateChanged();
    // The provisional bubble's header and font: those of the group member answering now.
    void applyStreamingSpeaker();
    void refreshChrome();
    void applyRenderLimit();
    void rebuildList();
    void processJump();
    void autoScroll();
    void onScrolled(int offset);
    void loadMore();
    void finishLoadOlder();
    // What the list needs read now: the render window, without folded messages unless shown,
    // and the jump target with everything after it.
    MessageWindowRequest wantedWindow() const;
    void syncWindowRequest();
    void onSelectionChanged();
    void refillComposer(const QString& text);
    void standIn(const QString& what);
    QList<DraftAttachment> attachments() const;
    void setAttachments(QList<DraftAttachment> list);

    QCoro::Task<void> _send();
    // A send of this conversation failed before it was left: its words (and the files still
    // here) go back to the composer, as they did when it failed.
    QCoro::Task<void> _offerFailedQuestion();
    QCoro::Task<void> _pickAttachment(bool imagesOnly);
    QCoro::Task<void> _openAttachment(MessageAttachment attachment);
    void _openGlobalSettings();

    di::ProviderContainer* container_;
    QString conversationId_;
    std::optional<QString> jumpTarget_;
    std::optional<QString> handledJump_;
    std::shared_ptr<ChatScreenPort> port_;

    std::shared_ptr<MessageWindowFeed> window_;
    std::shared_ptr<LiveValue<QList<Conversation>>> conversations_;
    std::shared_ptr<LiveValue<std::optional<CompactionView>>> compaction_;
    std::shared_ptr<LiveValue<ConversationSettings>> settings_;
    std::shared_ptr<LiveValue<QList<DraftAttachment>>> drafts_;
    std::shared_ptr<LiveValue<bool>> sendingInProgress_;
    std::optional<qint64> renderLimit_;
    std::optional<Json> fontAi_;
    std::optional<Json> fontUser_;
    std::optional<bool> apiKeyConfigured_;
    std::shared_ptr<ChatIdentityStore> identities_;

    int renderCount_ = 20;
    // The render count a jump needs, which the render-limit setting never undercuts.
    int jumpNeeded_ = 0;
    bool renderCountInitialised_ = false;
    bool loadingOlder_ = false;
    // A load of older messages waits for their read; where the list stood when it began.
    bool olderPending_ = false;
    int olderOffset_ = 0;
    int olderExtent_ = 0;
    bool showFolded_ = false;
    int lastSeenStreamLength_ = 0;
    MessageFonts fonts_;
    bool isGroup_ = false;
    QStringList memberIds_;
    QHash<QString, QString> memberTitles_;

    ui::WarningStrip* keyHint_;
    QStackedLayout* stack_;
    ui::Spinner* spinner_;
    QLabel* placeholder_;
    MessageListModel* model_;
    MessageListView* view_;
    ChatStatusBanners* banners_;
    ChatBudgetHint* budget_;
    ChatComposer* composer_;
    ConflictBanner* conflictBanner_;
    ChatMultiSelectBar* selectBar_;
    ui::ScrollToBottomButton* jump_ = nullptr;
    MessageActions* actions_ = nullptr;
    ChatConflictPrompt* conflicts_ = nullptr;
    CompressionPrompt* compression_ = nullptr;
};
