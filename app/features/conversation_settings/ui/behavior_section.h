#pragma once

#include "ai/model_info.h"
#include "core/files/font_record.h"
#include "data/models/conversation_settings.h"
#include "features/conversation_settings/group_member_record.h"
#include "features/conversation_settings/ui/behavior_draft.h"
#include "features/conversation_settings/ui/collapsible_section.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>

namespace di {
class ProviderContainer;
}
class QVBoxLayout;
namespace ui {
class Button;
class Card;
class IconView;
class Label;
class SelectField;
class Slider;
class TextArea;
} // namespace ui

// "角色提示词与灵活度" (in a group chat "灵活度与模型…") of the conversation settings: the
// conversation's role prompt, temperature, thinking effort, model, context and answer limits,
// reply rounds and fonts. Every control edits a working copy; "保存设置" writes it all at once
// and the next request of the conversation uses it.
class BehaviorSection : public CollapsibleSection {
    Q_OBJECT
public:
    BehaviorSection(di::ProviderContainer* container, const QString& conversationId,
        const ConversationSettings& settings, bool isGroup, const QList<GroupMemberRecord>& members,
        QWidget* parent = nullptr);

    // A new stored record: the fields that changed replace their working values.
    void setSettings(const ConversationSettings& settings);
    // The group's members changed (added): each new one gets a font control.
    void setMembers(const QList<GroupMemberRecord>& members);

    const BehaviorDraft& draft() const { return draft_; }
    bool isGroup() const { return isGroup_; }
    // The model whose window and tiers apply: the chosen one, else the global default.
    QString effectiveModel() const;
    // The models offered (the built-ins until the catalogue has been read).
    const QList<ModelInfo>& models() const { return models_; }

    QCoro::Task<void> save();

    // For tests and grabs.
    ui::TextArea* promptField() const { return prompt_; }
    ui::SelectField* roundsChoice() const { return rounds_; }
    ui::Label* promptNote() const { return promptNote_; }
    ui::Button* restoreButton() const { return restore_; }
    ui::Slider* temperatureSlider() const { return temperature_; }
    ui::Label* temperatureValue() const { return temperatureValue_; }
    ui::Label* temperatureDescription() const { return temperatureDescription_; }
    ui::Slider* effortSlider() const { return effort_; }
    ui::Label* effortValue() const { return effortValue_; }
    ui::SelectField* modelChoice() const { return model_; }
    ui::Label* modelState() const { return modelState_; }
    ui::SelectField* contextChoice() const { return context_; }
    ui::Label* contextValue() const { return contextValue_; }
    ui::Label* contextNote() const { return contextNote_; }
    ui::IconView* contextInfo() const { return contextInfo_; }
    ui::SelectField* answerChoice() const { return answer_; }
    ui::Label* answerValue() const { return answerValue_; }
    ui::IconView* answerInfo() const { return answerInfo_; }
    // In order: one per member (group) or "AI 回复字体", then "用户消息字体".
    QList<ui::SelectField*> fontChoices() const { return fontChoices_; }
    QStringList fontLabels() const { return fontLabels_; }
    const QList<FontRecord>& importedFonts() const { return fonts_; }
    ui::Button* saveButton() const { return save_; }

    static const QList<qint64>& answerLimits();

Q_SIGNALS:
    // The imported fonts have been read (again) and the font controls rebuilt.
    void fontsLoaded();
    // A press of "保存设置" has ended, stored or not.
    void saveFinished(bool stored);

private:
    void buildPrompt();
    void buildRounds();
    void buildTemperature();
    void buildEffort();
    void buildModel();
    void buildLimits();
    void buildFonts();
    void readInputs();
    QCoro::Task<void> readFonts();
    void rebuildFontControls();
    ui::SelectField* fontChoice(const QString& label, const std::optional<QString>& stored,
        std::function<void(const std::optional<QString>&)> onChange);
    void chooseModel(int index);
    void refresh();

    di::ProviderContainer* container_;
    QString conversationId_;
    ConversationSettings given_;
    bool isGroup_;
    QList<GroupMemberRecord> members_;
    BehaviorDraft draft_;
    QString globalPrompt_;
    QString globalModel_ = QStringLiteral("deepseek-flash");
    QList<ModelInfo> models_;
    QList<FontRecord> fonts_;

    ui::TextArea* prompt_ = nullptr;
    ui::SelectField* rounds_ = nullptr;
    ui::Label* promptNote_ = nullptr;
    ui::Button* restore_ = nullptr;
    ui::Slider* temperature_ = nullptr;
    ui::Label* temperatureValue_ = nullptr;
    ui::Label* temperatureDescription_ = nullptr;
    ui::Slider* effort_ = nullptr;
    ui::Label* effortValue_ = nullptr;
    ui::SelectField* model_ = nullptr;
    ui::Label* modelState_ = nullptr;
    ui::SelectField* context_ = nullptr;
    ui::Label* contextValue_ = nullptr;
    ui::Label* contextNote_ = nullptr;
    ui::IconView* contextInfo_ = nullptr;
    ui::SelectField* answer_ = nullptr;
    ui::Label* answerValue_ = nullptr;
    ui::IconView* answerInfo_ = nullptr;
    QWidget* fontBox_ = nullptr;
    QList<ui::SelectField*> fontChoices_;
    QStringList fontLabels_;
    ui::Button* save_ = nullptr;
};
