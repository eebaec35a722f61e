/*
 * Builds the controls for one conversation's behaviour settings and keeps them in step with a
 * BehaviorDraft. User actions change the draft and, apart from the font choices, call refresh(),
 * which redraws values, lists and notes. readInputs() and readFonts() fetch outside data
 * asynchronously, so the section first appears with the built-in models and no imported fonts.
 * Nothing reaches the store until save() applies the draft to given_; setSettings() and
 * setMembers() bring in later changes from outside. Entry 0 of the model, limit and font lists
 * means inherited or automatic, so other positions are shifted by one.
 */
#include "features/conversation_settings/ui/behavior_section.h"

#include "ai/model_catalog.h"
#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "core/files/font_service.h"
#include "data/store/conversation_store.h"
#include "features/chat/application/chat_error_wording.h"
#include "providers/ai_providers.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "settings/settings_repository.h"
#include "ui/app_toast.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/select_field.h"
#include "ui/slider.h"
#include "ui/text_area.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

ui::Label* note(const QString& text)
{
    auto* label = new ui::Label(text, ui::TextStyle::caption, ui::ColorRole::textSecondary);
    label->setWordWrap(true);
    return label;
}

// A control's heading: its title, an optional information mark, and its value on the right.
QWidget* headingRow(const QString& title, ui::Label* value, ui::IconView* info = nullptr)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 0);
    line->setSpacing(6);
    line->addWidget(new ui::Label(title, ui::TextStyle::titleSmall));
    if (info)
        line->addWidget(info);
    line->addStretch(1);
    if (value)
        line->addWidget(value);
    return row;
}

ui::IconView* infoMark(const QString& tooltip)
{
    auto* mark = new ui::IconView(ui::Icon::info, ui::ColorRole::textSecondary, 16);
    mark->setToolTip(tooltip);
    mark->setCursor(Qt::WhatsThisCursor);
    return mark;
}

ui::Label* valueLabel()
{
    return new ui::Label({}, ui::TextStyle::bodySmall, ui::ColorRole::primary);
}

QString tokenItem(qint64 tokens)
{
    return QString::number(tokens) + QStringLiteral(" token");
}

} // namespace

BehaviorSection::BehaviorSection(di::ProviderContainer* container, const QString& conversationId,
    const ConversationSettings& settings, bool isGroup, const QList<GroupMemberRecord>& members,
    QWidget* parent)
    : CollapsibleSection(isGroup ? QStringLiteral("灵活度与模型（作用于每个 AI 的每次回答）")
                                 : QStringLiteral("角色提示词与灵活度"),
        ui::Icon::tune, parent)
    , container_(container)
    , conversationId_(conversationId)
    , given_(settings)
    , isGroup_(isGroup)
    , members_(members)
    , models_(ModelCatalog::builtIns())
{
    setObjectName(QStringLiteral("BehaviorSection"));
    QStringList memberIds;
    for (const GroupMemberRecord& member : members_)
        memberIds << member.id;
    // The draft must exist before the build methods run, because they take their starting values
    // from it.
    draft_ = BehaviorDraft::from(settings, memberIds);

    buildPrompt();
    buildTemperature();
    buildEffort();
    buildModel();
    buildLimits();
    buildFonts();

    save_ = new ui::Button(QStringLiteral("保存设置"), ui::Button::Kind::filled);
    save_->setIcon(ui::Icon::save);
    connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
    auto* saveRow = new QWidget;
    auto* saveLine = new QHBoxLayout(saveRow);
    saveLine->setContentsMargins(0, 8, 0, 0);
    saveLine->addStretch(1);
    saveLine->addWidget(save_);
    addChild(saveRow);

    // refresh() uses the value labels and the lists without a null check, so it may run only after
    // the build methods; this first call shows the draft while the global values are still being
    // read.
    refresh();
    readInputs();
    readFonts();
    // A change to any one of the three inputs reads all of them again and ends in one refresh().
    for (const di::ProviderBase* input : std::initializer_list<const di::ProviderBase*> {
             &globalRolePromptProvider, &globalModelProvider, &modelCatalogProvider }) {
        container_->onInvalidated(*input, this, [this](const QString&) { readInputs(); });
    }
}

const QList<qint64>& BehaviorSection::answerLimits()
{
    static const QList<qint64> limits { 4096, 8192, 16384, 32768 };
    return limits;
}

void BehaviorSection::buildPrompt()
{
    if (!isGroup_) {
        prompt_ = new ui::TextArea(QStringLiteral("本会话角色提示词 (System Prompt)"));
        prompt_->setPlaceholder(QStringLiteral("留空表示使用全局默认角色提示词"));
        prompt_->setLineRange(2, 4);
        // The text is set before the signal is connected, so filling the field cannot run the
        // handler, whose refresh() would use controls that are not built yet.
        prompt_->setText(draft_.prompt);
        connect(prompt_, &ui::TextArea::textChanged, this, [this] {
            draft_.prompt = prompt_->text();
            refresh();
        });
        addChild(prompt_);
    } else {
        buildRounds();
    }
    if (!isGroup_) {
        auto* box = new ui::Card;
        box->setTone(ui::Card::Tone::soft);
        box->setPadding(12);
        promptNote_ = new ui::Label({}, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
        promptNote_->setWordWrap(true);
        box->column()->addWidget(promptNote_);
        addChild(box);
    }
    restore_ = new ui::Button(QStringLiteral("恢复默认（改用全局）"), ui::Button::Kind::text);
    restore_->setSize(ui::Button::Size::small);
    restore_->setIcon(ui::Icon::undo);
    connect(restore_, &QAbstractButton::clicked, this, [this] {
        draft_.prompt.clear();
        // prompt_ exists only outside groups, while this button is built for both.
        if (prompt_) {
            // The draft is already cleared, so the blocker keeps textChanged from repeating the
            // work; refresh() below updates the note once.
            const QSignalBlocker quiet(prompt_);
            prompt_->setText(QString());
        }
        refresh();
    });
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    line->addWidget(restore_);
    addChild(row);
}

void BehaviorSection::buildRounds()
{
    addChild(headingRow(QStringLiteral("每次发言后 AI 回复轮数"), nullptr));
    rounds_ = new ui::SelectField;
    QStringList items;
    for (int n = 1; n <= 5; ++n)
        items << QString::number(n) + QStringLiteral(" 轮");
    rounds_->setItems(items);
    connect(rounds_, &ui::SelectField::activated, this, [this](int index) {
        // Entry 0 is one round, so picking the third entry stores 3; refresh() maps back with the
        // opposite shift.
        draft_.groupRounds = index + 1;
        refresh();
    });
    addChild(rounds_);
    addChild(note(QStringLiteral("每一轮里所有群成员依次发言一次，轮数越多消耗越多")));
}

void BehaviorSection::buildTemperature()
{
    temperatureValue_ = valueLabel();
    addChild(headingRow(QStringLiteral("灵活度 (temperature)"), temperatureValue_));
    temperature_ = new ui::Slider;
    temperature_->setSteps(0.0, 2.0, 20);
    temperature_->setRealValue(draft_.temperature);
    temperature_->setAccessibleName(QStringLiteral("灵活度"));
    connect(temperature_, &ui::Slider::realValueChanged, this, [this](double value) {
        // Removes floating-point residue from the slider's value, so 0.30000000000000004 is stored
        // as 0.3 and not as a long fraction.
        draft_.temperature = std::round(value * 10.0) / 10.0;
        refresh();
    });
    addChild(temperature_);
    temperatureDescription_ = note({});
    addChild(temperatureDescription_);
}

void BehaviorSection::buildEffort()
{
    effortValue_ = valueLabel();
    addChild(headingRow(QStringLiteral("深度思考强度"), effortValue_));
    effort_ = new ui::Slider;
    effort_->setSteps(0.0, 2.0, 2);
    // Only the slider's position is clamped. A stored effort outside 0 to 2 stays in the draft
    // until the slider is moved, and is written back as it is.
    effort_->setRealValue(std::clamp(draft_.thinkingEffort, 0, 2));
    effort_->setAccessibleName(QStringLiteral("深度思考强度"));
    connect(effort_, &ui::Slider::realValueChanged, this, [this](double value) {
        draft_.thinkingEffort = int(std::lround(value));
        refresh();
    });
    addChild(effort_);
    auto* names = new QWidget;
    auto* line = new QHBoxLayout(names);
    line->setContentsMargins(4, 0, 4, 0);
    for (int effort = 0; effort <= 2; ++effort) {
        const QString label = behaviorEffortLabel(effort);
        // Keeps the part before the full-width bracket: "低（更快更省）" has it at position 1, which
        // gives "低". Without a bracket indexOf returns -1, and left(-1) returns the whole label.
        auto* name = new ui::Label(label.left(label.indexOf(QStringLiteral("（"))), ui::TextStyle::caption,
            ui::ColorRole::textSecondary);
        line->addWidget(name, 0,
            effort == 0       ? Qt::AlignLeft
                : effort == 1 ? Qt::AlignHCenter
                              : Qt::AlignRight);
        // Stretches between the names, with none after the last, push the first name to the left
        // edge and the last to the right, under the matching ends of the slider.
        if (effort < 2)
            line->addStretch(1);
    }
    addChild(names);
    addChild(
        note(QStringLiteral("低=更快更省，标准=默认，极限=最难问题（更慢、更耗 token）。只在打开输入框上方的"
                            "「深度思考」时生效；思考模式下 temperature 不生效。")));
}

void BehaviorSection::buildModel()
{
    modelState_ = valueLabel();
    addChild(headingRow(QStringLiteral("模型"), modelState_));
    model_ = new ui::SelectField;
    model_->setAccessibleDescription(QStringLiteral("模型"));
    connect(model_, &ui::SelectField::activated, this, &BehaviorSection::chooseModel);
    addChild(model_);
    addChild(note(QStringLiteral("不同模型的能力与窗口不同：会话级选择会覆盖全局默认。成本敏感的场景建议用 "
                                 "Flash，难任务再用 Pro。注意：更改模型后前几次对话会消耗较多余额（上下文缓存"
                                 "需重建），请留意 token 用量。")));
}

void BehaviorSection::buildLimits()
{
    contextValue_ = valueLabel();
    contextInfo_
        = infoMark(QStringLiteral("这是\"这一次最多发给模型多少内容\"的硬上限，不会修改任何聊天记录。\n"
                                  "设得越大，每轮重发的历史越多，输入费用越高；超出上限的老消息本次不带，"
                                  "但仍留在记录里。\n建议：日常聊天 64K 够用，长文档分析再调高。"));
    addChild(headingRow(QStringLiteral("上下文上限"), contextValue_, contextInfo_));
    context_ = new ui::SelectField;
    connect(context_, &ui::SelectField::activated, this, [this](int index) {
        // Entry 2 is tiers[1]. Positions match only if the list was filled for the same effective
        // model, so whatever changes that model must be followed by refresh().
        const QList<qint64> tiers = ModelCatalog::tiersFor(effectiveModel());
        draft_.contextLimit = index == 0 ? std::nullopt : std::optional<qint64>(tiers.value(index - 1));
        refresh();
    });
    addChild(context_);
    contextNote_ = note({});
    addChild(contextNote_);

    answerValue_ = valueLabel();
    answerInfo_
        = infoMark(QStringLiteral("限制这一轮回答能写多长（max_tokens）。\n思考模式下思维链与正文共用这个"
                                  "额度，所以\"极限思考\"建议 16K 以上，否则可能思考完了正文被截断。\n"
                                  "输出是单价最高的一项，不想写长文时调小更省钱。"));
    addChild(headingRow(QStringLiteral("单次回答上限"), answerValue_, answerInfo_));
    answer_ = new ui::SelectField;
    connect(answer_, &ui::SelectField::activated, this, [this](int index) {
        draft_.maxOutputTokens
            = index == 0 ? std::nullopt : std::optional<qint64>(answerLimits().value(index - 1));
        refresh();
    });
    addChild(answer_);
}

void BehaviorSection::buildFonts()
{
    auto* heading = new ui::Label(QStringLiteral("会话字体（不影响其它会话）"), ui::TextStyle::titleSmall);
    heading->setContentsMargins(0, 8, 0, 0);
    addChild(heading);
    addChild(note(QStringLiteral("留空表示跟随全局字体设置")));
    fontBox_ = new QWidget;
    auto* column = new QVBoxLayout(fontBox_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    addChild(fontBox_);
    rebuildFontControls();
}

void BehaviorSection::readInputs()
{
    QPointer<BehaviorSection> self(this);
    // The lambda must capture nothing: captures live in the lambda object, which is gone when
    // readInputs() returns, while parameters are copied into the coroutine and last until it ends.
    auto read = [](QPointer<BehaviorSection> self, di::ProviderContainer* container) -> QCoro::Task<void> {
        // Separate try blocks let one failed read leave the others alone. Each result is written
        // only after `self` is checked again, since the section may be destroyed during an await.
        try {
            auto prompt = container->readAsync(globalRolePromptProvider);
            const QString value = co_await std::move(prompt);
            if (self)
                self->globalPrompt_ = value;
        } catch (...) {
            // Without the global prompt the field shows no inherited hint.
        }
        try {
            auto model = container->readAsync(globalModelProvider);
            const QString value = co_await std::move(model);
            if (self)
                self->globalModel_ = value;
        } catch (...) {
            // Without the global model the picker shows no inherited choice.
        }
        try {
            auto catalogue = container->readAsync(modelCatalogProvider);
            const QList<ModelInfo> value = co_await std::move(catalogue);
            // An empty catalogue would leave the picker with nothing but the inherit entry, so it
            // counts as no answer and the current list stays.
            if (self && !value.isEmpty())
                self->models_ = value;
        } catch (...) {
            // The built-in model list stays.
        }
        if (self)
            self->refresh();
    };
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    read(self, container_);
}

QCoro::Task<void> BehaviorSection::readFonts()
{
    QPointer<BehaviorSection> self(this);
    QList<FontRecord> fonts;
    try {
        auto listing = FontService::listImported();
        fonts = co_await std::move(listing);
    } catch (...) {
        // Without the list every control follows the global fonts, as before the read.
    }
    if (!self)
        co_return;
    // The choices hold positions in fonts_, so a new list must be followed by a rebuild in the
    // same step; otherwise entry 2 could store a different font than it names.
    fonts_ = fonts;
    rebuildFontControls();
    // Sent after a failed listing too, so it says that the read ended, not that fonts exist.
    Q_EMIT fontsLoaded();
}

ui::SelectField* BehaviorSection::fontChoice(const QString& label, const std::optional<QString>& stored,
    std::function<void(const std::optional<QString>&)> onChange)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* title = new ui::Label(label, ui::TextStyle::body);
    title->setMinimumWidth(140);
    line->addWidget(title);
    auto* choice = new ui::SelectField;
    choice->setAccessibleDescription(label);
    QStringList items { QStringLiteral("跟随全局") };
    for (const FontRecord& font : fonts_)
        items << font.label;
    choice->setItems(items);
    const std::optional<QString> family = behaviorFontFamily(stored);
    int shown = -1;
    // With fonts A and B, a stored family B is found at i = 1 and shows entry 2. A missing font
    // and no stored font both leave -1, so entry 0 is never preselected; the placeholder tells the
    // two cases apart.
    for (int i = 0; family && i < fonts_.size(); ++i) {
        if (fonts_.at(i).family == *family) {
            shown = i + 1;
            break;
        }
    }
    choice->setCurrentIndex(shown);
    choice->setPlaceholder(family ? QStringLiteral("跟随全局（原字体已失效）") : QStringLiteral("跟随全局"));
    connect(choice, &ui::SelectField::activated, this, [this, onChange](int index) {
        // Only a choice by the user replaces the stored text, so a font that is no longer imported
        // stays in the draft until something else is picked.
        if (index <= 0) {
            onChange(std::nullopt);
            return;
        }
        // The first imported font of that family, should two share one.
        const QString family = fonts_.value(index - 1).family;
        for (const FontRecord& font : fonts_) {
            if (font.family == family) {
                onChange(SettingsRepository::encodeFontRecord(font.family, font.path, font.label));
                return;
            }
        }
    });
    line->addWidget(choice, 1);
    fontBox_->layout()->addWidget(row);
    fontChoices_ << choice;
    fontLabels_ << label;
    return choice;
}

void BehaviorSection::rebuildFontControls()
{
    QLayout* column = fontBox_->layout();
    // takeAt() only detaches an entry, so the row widget and its layout item are deleted
    // separately. Deletion is immediate: do not call this from a font choice's own signal handler,
    // which would destroy the sender while it is still emitting.
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // fontChoices_ now points to deleted widgets; both lists are emptied together because
    // fontChoice() appends to them in step.
    fontChoices_.clear();
    fontLabels_.clear();
    if (isGroup_) {
        for (const GroupMemberRecord& member : members_) {
            // Copied for the handler, since setMembers() may replace members_ while the control
            // lives.
            const QString id = member.id;
            fontChoice(member.name + QStringLiteral(" 回复字体"), draft_.memberFont(id),
                [this, id](const std::optional<QString>& font) { draft_.setMemberFont(id, font); });
        }
    } else {
        fontChoice(QStringLiteral("AI 回复字体"), draft_.aiFont,
            [this](const std::optional<QString>& font) { draft_.aiFont = font; });
    }
    fontChoice(QStringLiteral("用户消息字体"), draft_.userFont,
        [this](const std::optional<QString>& font) { draft_.userFont = font; });
}

QString BehaviorSection::effectiveModel() const
{
    // Until the global model has been read, this is empty for a conversation that inherits its
    // model.
    return draft_.model.isEmpty() ? globalModel_ : draft_.model;
}

void BehaviorSection::chooseModel(int index)
{
    draft_.model = index <= 0 ? QString() : models_.value(index - 1).id;
    // A group's members share one budget, so it follows the new model's whole window.
    if (isGroup_) {
        const std::optional<ModelInfo> found
            = ModelCatalog::find(ModelCatalog::canonicalize(effectiveModel()));
        // An automatic limit differs from any window, so it is replaced too: after choosing a
        // model with a window of 131072, a group on automatic gets exactly 131072. A model that
        // find() does not know leaves the limit alone.
        if (found && draft_.contextLimit != found->contextWindow) {
            draft_.contextLimit = found->contextWindow;
            showAppToast(this,
                QStringLiteral("最大上下文已随模型调整为 ")
                    + ModelCatalog::contextLimitLabel(found->contextWindow));
        }
    }
    refresh();
}

void BehaviorSection::setSettings(const ConversationSettings& settings)
{
    const ConversationSettings previous = given_;
    given_ = settings;
    draft_.takeOver(previous, settings);
    if (prompt_ && prompt_->text() != draft_.prompt) {
        const QSignalBlocker quiet(prompt_);
        prompt_->setText(draft_.prompt);
    }
    {
        // Without the blocker the slider's handler could write its rounded position into the
        // draft, so a stored 0.75 would lose its second decimal merely by being shown.
        const QSignalBlocker quiet(temperature_);
        temperature_->setRealValue(draft_.temperature);
    }
    {
        // Blocked for the same reason: a stored effort of 5 is shown as 2 but stays 5 in the
        // draft.
        const QSignalBlocker quiet(effort_);
        effort_->setRealValue(std::clamp(draft_.thinkingEffort, 0, 2));
    }
    refresh();
    readFonts();
}

void BehaviorSection::setMembers(const QList<GroupMemberRecord>& members)
{
    // The comparison covers position, id and name, so a renamed member also rebuilds the controls,
    // while an unchanged list keeps the existing widgets.
    if (members == members_)
        return;
    members_ = members;
    QStringList ids;
    for (const GroupMemberRecord& member : members_)
        ids << member.id;
    // Members who left are not removed from the draft, so their fonts are still saved and are
    // there again if they return.
    draft_.addMembers(ids);
    rebuildFontControls();
}

void BehaviorSection::refresh()
{
    if (promptNote_)
        promptNote_->setText(behaviorEffectivePromptNote(draft_.prompt, globalPrompt_));
    if (rounds_) {
        // A stored count that the list lacks, such as 7, selects nothing and appears as the
        // placeholder "7 轮".
        rounds_->setCurrentIndex(
            draft_.groupRounds >= 1 && draft_.groupRounds <= 5 ? draft_.groupRounds - 1 : -1);
        rounds_->setPlaceholder(QString::number(draft_.groupRounds) + QStringLiteral(" 轮"));
    }

    temperatureValue_->setText(QString::number(draft_.temperature, 'f', 1));
    temperatureDescription_->setText(behaviorTemperatureDescription(draft_.temperature));
    effortValue_->setText(behaviorEffortLabel(draft_.thinkingEffort));

    modelState_->setText(draft_.model.isEmpty() ? QStringLiteral("跟随全局") : QStringLiteral("本会话专用"));
    QStringList modelItems { QStringLiteral("跟随全局（") + globalModel_ + QStringLiteral(" · ")
        + ModelCatalog::contextLimitLabel(ModelCatalog::windowFor(globalModel_)) + QStringLiteral("）") };
    // Stays 0 when the draft's model is missing from models_; modelState_ still says that the
    // conversation has its own model.
    int modelIndex = 0;
    for (int i = 0; i < models_.size(); ++i) {
        modelItems << models_.at(i).label + QStringLiteral(" · ") + models_.at(i).windowLabel();
        if (!draft_.model.isEmpty() && models_.at(i).id == draft_.model)
            modelIndex = i + 1;
    }
    model_->setItems(modelItems);
    model_->setCurrentIndex(modelIndex);

    const QString model = effectiveModel();
    const QList<qint64> tiers = ModelCatalog::tiersFor(model);
    QStringList contextItems { QStringLiteral("自动（默认 64K）") };
    for (qint64 tier : tiers)
        contextItems << ModelCatalog::contextLimitLabel(tier) + QStringLiteral(" · 每次最多带这么多历史");
    context_->setItems(contextItems);
    // With tiers of 32768 and 65536, a limit of 65536 is at position 1 and selects entry 2. A
    // limit outside the tiers shows entry 0, but the draft, the value label and the note keep the
    // real number.
    const int tierIndex = draft_.contextLimit ? int(tiers.indexOf(*draft_.contextLimit)) : -1;
    context_->setCurrentIndex(tierIndex >= 0 ? tierIndex + 1 : 0);
    contextValue_->setText(
        draft_.contextLimit ? ModelCatalog::contextLimitLabel(*draft_.contextLimit) : QStringLiteral("自动"));
    QString contextNote = QStringLiteral("当前模型窗口 ")
        + ModelCatalog::contextLimitLabel(ModelCatalog::windowFor(model)) + QStringLiteral("；");
    if (!draft_.contextLimit || tierIndex >= 0)
        contextNote += QStringLiteral("高于窗口的档位已隐藏，避免请求被服务端拒绝。");
    else
        contextNote += QStringLiteral("原设置 ") + ModelCatalog::contextLimitLabel(*draft_.contextLimit)
            + QStringLiteral(" 超出该模型，将按窗口上限执行。");
    contextNote_->setText(contextNote);

    // Depends on the effort, which is why moving the effort slider has to refresh the answer list
    // as well.
    const qint64 automatic = suggestedMaxOutputTokens(draft_.thinkingEffort);
    QStringList answerItems { QStringLiteral("自动（按思考强度：") + QString::number(automatic)
        + QStringLiteral("）") };
    for (qint64 limit : answerLimits())
        answerItems << tokenItem(limit);
    answer_->setItems(answerItems);
    // 16384 is at position 2 and selects entry 3; 10000 is not offered, so nothing is selected and
    // the placeholder reads "10000 token".
    const int limitIndex = draft_.maxOutputTokens ? int(answerLimits().indexOf(*draft_.maxOutputTokens)) : -1;
    // A stored limit the list does not offer is shown as it stands and kept until changed.
    answer_->setCurrentIndex(!draft_.maxOutputTokens ? 0 : limitIndex >= 0 ? limitIndex + 1 : -1);
    answer_->setPlaceholder(draft_.maxOutputTokens ? tokenItem(*draft_.maxOutputTokens) : QString());
    answerValue_->setText(draft_.maxOutputTokens ? QString::number(*draft_.maxOutputTokens)
                                                 : QStringLiteral("自动 ") + QString::number(automatic));
}

QCoro::Task<void> BehaviorSection::save()
{
    QPointer<BehaviorSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    const QString conversationId = conversationId_;
    // A snapshot made before the first await: edits during the write are not stored with it and
    // stay in the draft for the next save.
    const ConversationSettings copy = draft_.applyTo(given_, isGroup_, Clock::instance().nowUtc());
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        // `self` is not checked between the awaits: a save that has begun goes on even if the
        // section closes, and only the toast and the signal are dropped.
        auto saving = store->saveSettings(copy);
        co_await std::move(saving);
    } catch (...) {
        // A failed write must not look like a saved one: say so and keep what was typed.
        const QString text = errorText(std::current_exception());
        if (self) {
            showAppToast(self, QStringLiteral("保存失败：") + text, 8s, true);
            Q_EMIT self->saveFinished(false);
        }
        co_return;
    }
    if (self) {
        showAppToast(self, QStringLiteral("设置已保存，从下一轮对话生效"));
        Q_EMIT self->saveFinished(true);
    }
}
