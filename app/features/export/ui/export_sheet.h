#pragma once

#include "data/models/chat_message.h"
#include "data/models/conversation.h"
#include "export/export_format.h"
#include "export/export_options.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class ExportFormatSelector;
class ExportPreviewCard;
class QStackedWidget;
class QVBoxLayout;

namespace di {
class ProviderContainer;
}

namespace ui {
class BottomSheet;
class BusyGroup;
class Button;
class Label;
class ToggleSwitch;
} // namespace ui

// The sheet "导出对话" for one conversation: the format, whether reasoning and times go into the
// file, a live preview of the file's beginning, and the save through FileDialogs. A group
// conversation always exports as team JSON.
//   ExportSheet::open(this, conversationId);
class ExportSheet : public QWidget {
    Q_OBJECT
public:
    explicit ExportSheet(QString conversationId, di::ProviderContainer* container, QWidget* parent = nullptr);

    // Opens the sheet for the conversation as a modal bottom sheet over the window of `context`
    // (82 % of the height, draggable between 25 % and 95 %).
    static ui::BottomSheet* open(
        QWidget* context, const QString& conversationId, di::ProviderContainer* container);

    const QString& conversationId() const { return conversationId_; }
    bool isLoading() const { return loading_; }
    bool isExporting() const { return exporting_; }
    ExportFormat effectiveFormat() const;
    const ExportOptions& options() const { return options_; }
    // The whole file as it would be saved now; empty until a conversation is loaded.
    QString renderedText() const;
    // "暂无消息", or "N 条消息 · 约 X.Y 千字".
    QString sizeHintText() const;

    ui::Button* exportButton() const { return exportButton_; }
    ExportFormatSelector* formatSelector() const { return selector_; }
    ExportPreviewCard* previewCard() const { return preview_; }

Q_SIGNALS:
    // Loading has ended (with the records, or with an error text shown).
    void loaded();
    // A press of the export button has ended, whatever its outcome.
    void exportFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> load();
    QCoro::Task<void> exportFile();
    void buildContent(const QString& errorText);
    void refresh();

    QString conversationId_;
    di::ProviderContainer* container_;
    ExportFormat format_ = ExportFormat::json;
    ExportOptions options_;
    bool exporting_ = false;
    bool loading_ = true;
    std::optional<Conversation> conversation_;
    QList<ChatMessage> messages_;

    QStackedWidget* stack_;
    ExportFormatSelector* selector_ = nullptr;
    ExportPreviewCard* preview_ = nullptr;
    ui::Label* sizeLabel_ = nullptr;
    ui::Button* exportButton_ = nullptr;
    ui::BusyGroup* actions_;
};
