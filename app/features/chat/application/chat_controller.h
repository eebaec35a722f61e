#pragma once

#include "ai/ai_service_config.h"
#include "base/di/provider.h"
#include "data/models/chat_message.h"
#include "features/chat/application/chat_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace di {
class ProviderContainer;
}
class AiProvider;
class ConversationSettings;
struct ChatControllerCore;

// What a recall took back: the recalled message's stored content (for the composer) and how
// many messages went with it.
struct RecallResult {
    QString content;
    int removed = 0;
};

// The sender of one open conversation. The chat screen holds it (chatControllerProvider) while
// the conversation is shown, calls it to send, stop, flip the toggles, dismiss the notice,
// delete and recall, and draws state(), re-reading it on stateChanged().
//
// A send outlives neither its conversation's screen nor a newer send: releasing the controller
// or sending again stops the running reply, which stores what had arrived. Only the newest send
// changes the state.
//
// A question is stored once per attempt, whatever happens between a failed send and the next
// (another conversation opened, the app started again): the next send reads the conversation's
// unanswered question from the stored rows (UnansweredQuestion) and writes over it when the
// words are the same, or when that question's send failed (kept in the settings) and the user
// changed its words before sending.
class ChatController : public QObject {
    Q_OBJECT
public:
    ChatController(di::ProviderContainer& container, QString conversationId);
    ~ChatController() override;

    const QString& conversationId() const;
    const ChatState& state() const;

    // Completes when the send has ended; never throws for a failed send: the failure becomes
    // state().error. Blank text without attachments does nothing, and so does blank text in a
    // group chat (a group send carries text only).
    QCoro::Task<void> send(QString text, QStringList attachmentPaths, bool webSearch, bool thinking);
    // Stops the running reply, if any; what arrived is stored and the notice says so.
    void stopGenerating();
    ChatState toggleSearch();
    ChatState toggleThinking();
    ChatState clearNotice();

    // Soft-deletes the messages, in the given order; gives how many were deleted (0 on failure,
    // with state().error set).
    QCoro::Task<int> deleteMessages(QStringList messageIds);
    QCoro::Task<bool> deleteSingleMessage(QString messageId);
    // The question of the conversation's last send when that send failed and nothing was asked
    // since: still its unanswered question, as stored. Its words are what the composer held.
    QCoro::Task<std::optional<ChatMessage>> failedQuestion();
    // Takes back the message and every later one; nothing when it is not a live message (or on
    // failure, with state().error set).
    QCoro::Task<std::optional<RecallResult>> recall(QString messageId);

    // The client for a conversation's settings: its own model's when it names one, else the
    // default client.
    QCoro::Task<std::shared_ptr<AiProvider>> _resolveAi(ConversationSettings settings);

Q_SIGNALS:
    void stateChanged(const ChatState& state);

private:
    std::shared_ptr<ChatControllerCore> m_core;
};

// By conversation id: its controller, made on first use and released (stopping its send) when
// the last holder lets go.
extern const di::Family<ChatController> chatControllerProvider;
