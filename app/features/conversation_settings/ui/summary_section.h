#pragma once

#include "features/conversation_settings/ui/collapsible_section.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class SessionSummary;
template <class T> class LiveValue;
namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class Label;
class Spinner;
} // namespace ui

// "会话摘要" of the conversation settings: the conversation's summary with its caption and
// "编辑", or a hint while there is none; "生成摘要" in the header asks the default AI client for
// a new one over the conversation's live messages and replaces the stored summary.
class SummarySection : public CollapsibleSection {
    Q_OBJECT
public:
    SummarySection(
        di::ProviderContainer* container, const QString& conversationId, QWidget* parent = nullptr);
    ~SummarySection() override;

    ui::Button* generateButton() const { return generate_; }
    // None while there is no summary.
    ui::Button* editButton() const { return edit_; }
    ui::Label* summaryLabel() const { return text_; }
    ui::Label* captionLabel() const { return caption_; }
    // The hint, the loading failure, or none.
    ui::Label* statusLabel() const { return status_; }

    // "用户已编辑 · 覆盖 N 条消息" or "生成于 <local time with milliseconds> · 覆盖 N 条消息".
    static QString captionFor(const SessionSummary& summary);
    // What the model is asked: the instruction, "\n\n---\n", then "role: content" per message.
    static QString requestText(const QStringList& roleAndContentLines);

    QCoro::Task<void> generateSummary();
    QCoro::Task<void> editSummary();

private:
    void watch();
    void redraw();
    void clearBody();

    di::ProviderContainer* container_;
    QString conversationId_;
    std::shared_ptr<LiveValue<std::optional<SessionSummary>>> summary_;
    ui::Button* generate_;
    ui::Button* edit_ = nullptr;
    ui::Label* text_ = nullptr;
    ui::Label* caption_ = nullptr;
    ui::Label* status_ = nullptr;
    ui::Spinner* spinner_ = nullptr;
};
