#pragma once

#include "base/live_value.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation_settings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <memory>

#include <optional>

class CompressionController;
namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class IconButton;
class Label;
} // namespace ui

// The strip above the composer that offers compression once the conversation's context (as
// the model sees it, through its compaction view) reaches the share of the context limit the
// user chose in the compression sheet. It is offered once per crossing: closing it ("稍后")
// keeps it away until the usage falls below the threshold again (after a compression, an undo
// or a larger limit) and then rises past it. "去压缩" opens the compression sheet; "不再提示"
// turns the sheet's "自动压缩提示" switch off. Nothing shows while a reply is being written.
//   auto* prompt = new CompressionPrompt(container, conversationId);
//   column->addWidget(prompt);   // hidden until it has something to offer
class CompressionPrompt : public QWidget {
    Q_OBJECT
public:
    CompressionPrompt(di::ProviderContainer* container, QString conversationId, QWidget* parent = nullptr);
    ~CompressionPrompt() override;

    // The context limit the usage is measured against (as the compression sheet shows it).
    static qint64 limitOf(const ConversationSettings& settings);
    // The usage at which the prompt shows, or none while the prompt is switched off. A stored
    // threshold outside the sheet's slider range is taken at the nearest end of it.
    static std::optional<double> triggerOf(const ConversationSettings& settings);
    // Whether `tokens` in use call for the prompt under these settings.
    static bool isDue(const ConversationSettings& settings, qint64 tokens);

    // The last measured share of the context limit in use (0 before the first measurement).
    double usage() const { return usage_; }
    // Offered in this crossing (shown now, or closed by the user since).
    bool wasOffered() const { return offered_; }
    // The strip's text, or empty while nothing is offered.
    QString text() const;

    // Measures the conversation now and offers the prompt when it is due.
    QCoro::Task<void> measure();
    // The quiet time after the last change of the messages before they are measured; tests
    // set 0.
    void setDelay(int ms) { timer_.setInterval(ms); }

    ui::Button* compressButton() const { return compress_; }
    ui::Button* muteButton() const { return mute_; }
    ui::IconButton* laterButton() const { return later_; }
    ui::Label* label() const { return label_; }

Q_SIGNALS:
    // A measurement has been taken and judged, whatever the outcome.
    void measured();
    // "去压缩" has opened the compression sheet.
    void sheetOpened();
    // "不再提示" has stored the switch.
    void muted();

private:
    void watch();
    // Listens to the database's notice of written messages instead of holding the whole
    // conversation: the measurement reads what it needs itself.
    QCoro::Task<void> watchStore();
    void evaluate();
    void openSheet();
    QCoro::Task<void> muteNow();

    di::ProviderContainer* container_;
    QString conversationId_;
    std::shared_ptr<CompressionController> controller_;
    std::shared_ptr<LiveValue<ConversationSettings>> settings_;
    // The database's notice of the conversation's written messages.
    QMetaObject::Connection storeChanges_;
    std::shared_ptr<LiveValue<std::optional<CompactionView>>> view_;
    std::shared_ptr<LiveValue<bool>> sending_;
    QTimer timer_;
    std::optional<qint64> tokens_;
    double usage_ = 0;
    bool offered_ = false;

    ui::Label* label_;
    ui::Button* compress_;
    ui::Button* mute_;
    ui::IconButton* later_;
};
