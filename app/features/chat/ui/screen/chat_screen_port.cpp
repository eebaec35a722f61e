/*
 * Lets the chat screen drive a ChatController through the ChatScreenPort interface, and supplies
 * fallback results for the port's message operations. The adapter keeps no chat state of its own:
 * calls go straight to the controller, and the controller's state signal comes out again as the
 * port's.
 */
#include "features/chat/ui/screen/chat_screen_port.h"

#include "features/chat/application/chat_controller.h"

namespace {

class ControllerPort : public ChatScreenPort {
public:
    explicit ControllerPort(std::shared_ptr<ChatController> controller)
        : controller_(std::move(controller))
    {
        // Signal to signal, so listeners connect to the port alone. As the port is the receiver,
        // Qt drops the link when the port is destroyed, even if the controller lives on elsewhere.
        connect(controller_.get(), &ChatController::stateChanged, this, &ChatScreenPort::stateChanged);
    }

    const ChatState& state() const override { return controller_->state(); }
    QCoro::Task<void> send(QString text, QStringList attachmentPaths, bool webSearch, bool thinking) override
    {
        // Closing the screen releases the controller, which stops the send: the port does not
        // hold it any longer than the screen does.
        return controller_->send(std::move(text), std::move(attachmentPaths), webSearch, thinking);
    }
    void stopGenerating() override { controller_->stopGenerating(); }
    void toggleThinking() override { controller_->toggleThinking(); }
    void toggleSearch() override { controller_->toggleSearch(); }
    void clearNotice() override { controller_->clearNotice(); }
    QCoro::Task<int> deleteMessages(QStringList messageIds) override
    {
        return controller_->deleteMessages(std::move(messageIds));
    }
    QCoro::Task<bool> deleteSingleMessage(QString messageId) override
    {
        return controller_->deleteSingleMessage(std::move(messageId));
    }
    QCoro::Task<std::optional<RecallResult>> recall(QString messageId) override
    {
        return controller_->recall(std::move(messageId));
    }
    QCoro::Task<std::optional<ChatMessage>> failedQuestion() override
    {
        return controller_->failedQuestion();
    }

private:
    // Must not be null, since the calls above dereference it unchecked.
    std::shared_ptr<ChatController> controller_;
};

} // namespace

// The fallbacks from here on finish without suspending and report that nothing was done: 0
// messages deleted here, false or an empty optional below.
QCoro::Task<int> ChatScreenPort::deleteMessages(QStringList)
{
    co_return 0;
}

QCoro::Task<bool> ChatScreenPort::deleteSingleMessage(QString)
{
    co_return false;
}

QCoro::Task<std::optional<RecallResult>> ChatScreenPort::recall(QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<ChatMessage>> ChatScreenPort::failedQuestion()
{
    co_return std::nullopt;
}

// The port shares ownership, so the controller lives at least as long as the port.
std::shared_ptr<ChatScreenPort> ChatScreenPort::over(std::shared_ptr<ChatController> controller)
{
    return std::make_shared<ControllerPort>(std::move(controller));
}
