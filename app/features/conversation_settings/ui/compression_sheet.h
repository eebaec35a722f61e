#pragma once

#include "data/models/chat_message.h"
#include "data/models/compaction_view.h"
#include "data/models/conversation_settings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class CompressionController;
class CompressionRatioSlider;
class CompressionUsageCard;
class ViewConflictBanner;
template <class T> class LiveValue;
namespace di {
class ProviderContainer;
}
namespace ui {
class BottomSheet;
class BusyGroup;
class Button;
class Card;
class Label;
class Slider;
class ToggleSwitch;
} // namespace ui

// "上下文压缩" for one conversation: how many tokens it now sends against its limit, the level and
// the verbatim shares, the prompt switch and threshold, saving them, compressing now after a
// cost confirmation, undoing, and the conflict with another device's view. It owns no data: the
// choices are a working copy until saved into the conversation's settings.
//   CompressionSheet::open(this, conversationId);
class CompressionSheet : public QWidget {
    Q_OBJECT
public:
    // The working copy of the compression settings.
    struct Draft {
        bool autoPrompt = true;
        double threshold = 0.8;
        int level = 1;
        double keepNewest = 0.15;
        double keepOldest = 0.10;
    };

    explicit CompressionSheet(
        QString conversationId, di::ProviderContainer* container, QWidget* parent = nullptr);
    ~CompressionSheet() override;

    // Opens the sheet over the window of `context` (80 % of the height, draggable between 25 %
    // and 95 %, closing at the bottom).
    static ui::BottomSheet* open(
        QWidget* context, const QString& conversationId, di::ProviderContainer* container);

    const QString& conversationId() const { return conversationId_; }
    const Draft& draft() const { return draft_; }
    bool isSettingsLoaded() const { return loaded_; }
    // The figures derived from what is shown now.
    int visibleMessages() const;
    qint64 contextLimit() const;
    int newestCount() const;
    int oldestCount() const;
    int middleCount() const;
    QString middleNoteText() const;

    CompressionUsageCard* usageCard() const { return usage_; }
    ViewConflictBanner* conflictBanner() const { return banner_; }
    ui::Card* levelCard(int level) const { return levels_.at(level); }
    CompressionRatioSlider* newestSlider() const { return newest_; }
    CompressionRatioSlider* oldestSlider() const { return oldest_; }
    ui::Label* middleNote() const { return middleNote_; }
    ui::ToggleSwitch* autoPromptSwitch() const { return autoPrompt_; }
    ui::Label* thresholdLabel() const { return thresholdLabel_; }
    ui::Slider* thresholdSlider() const { return threshold_; }
    ui::Label* limitNote() const { return limitNote_; }
    ui::Button* saveButton() const { return save_; }
    ui::Button* compressButton() const { return compress_; }
    // Shown while the controller carries a result text.
    ui::Card* messageBox() const { return messageBox_; }
    ui::Label* messageLabel() const { return message_; }
    // Shown while the conversation has a compaction view.
    QWidget* viewRow() const { return viewRow_; }
    ui::Label* viewLabel() const { return viewLabel_; }
    ui::Button* undoButton() const { return undo_; }

    QCoro::Task<void> saveSettings();
    QCoro::Task<void> compressNow();
    QCoro::Task<void> undo();

Q_SIGNALS:
    // A press of a button has run its course, whatever the outcome.
    void saveFinished();
    void compressFinished();
    void undoFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildContent();
    void watch();
    void takeStoredSettings();
    void refresh();
    QCoro::Task<void> measure();
    QCoro::Task<void> saveDraft(bool toast);
    // The stored settings with the sheet's working values: what a save stores.
    static ConversationSettings withDraft(const ConversationSettings& stored, const Draft& draft);

    QString conversationId_;
    di::ProviderContainer* container_;
    std::shared_ptr<CompressionController> controller_;
    std::shared_ptr<LiveValue<ConversationSettings>> settings_;
    std::shared_ptr<LiveValue<QList<ChatMessage>>> messages_;
    std::shared_ptr<LiveValue<std::optional<CompactionView>>> view_;
    Draft draft_;
    bool loaded_ = false;

    ViewConflictBanner* banner_ = nullptr;
    CompressionUsageCard* usage_ = nullptr;
    std::array<ui::Card*, 3> levels_ {};
    std::array<ui::Label*, 3> levelTitles_ {};
    CompressionRatioSlider* newest_ = nullptr;
    CompressionRatioSlider* oldest_ = nullptr;
    ui::Label* middleNote_ = nullptr;
    ui::ToggleSwitch* autoPrompt_ = nullptr;
    ui::Label* thresholdLabel_ = nullptr;
    ui::Slider* threshold_ = nullptr;
    ui::Label* limitNote_ = nullptr;
    ui::Button* save_ = nullptr;
    ui::Button* compress_ = nullptr;
    ui::Card* messageBox_ = nullptr;
    ui::Label* message_ = nullptr;
    QWidget* viewRow_ = nullptr;
    ui::Label* viewLabel_ = nullptr;
    ui::Button* undo_ = nullptr;
    // "立即压缩" and "撤销压缩": one at a time, once per press, busy until it has ended.
    ui::BusyGroup* actions_ = nullptr;
    // Measures once what the model sees after the messages or the view have been written, here
    // or by a sync, and once when the sheet opens.
    QTimer remeasure_;
};
