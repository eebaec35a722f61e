#include "features/chat/ui/screen/chat_screen_port.h"

#include "state/chat_controller.h"

namespace {

class ControllerPort : public ChatScreenPort {
public:
    explicit ControllerPort(std::shared_ptr<ChatController> controller)
        : controller_(std::move(controller))
    {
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

private:
    std::shared_ptr<ChatController> controller_;
};

} // namespace

std::shared_ptr<ChatScreenPort> ChatScreenPort::over(std::shared_ptr<ChatController> controller)
{
    return std::make_shared<ControllerPort>(std::move(controller));
}
