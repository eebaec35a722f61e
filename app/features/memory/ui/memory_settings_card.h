#pragma once

#include "ui/card.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace di {
class ProviderContainer;
}
namespace ui {
class Button;
class Label;
class Slider;
} // namespace ui

// "记忆点设置": the three global memory settings (curation's keep ratio, the summary length the
// model is told, the local importance threshold), saved together by "保存设置", and
// "按筛值清除", which deletes this conversation's unlocked memories below the threshold on
// screen. The saved values are taken over once when they arrive; later moves stay on screen
// until saved.
class MemorySettingsCard : public ui::Card {
    Q_OBJECT
public:
    MemorySettingsCard(
        di::ProviderContainer* container, const QString& conversationId, QWidget* parent = nullptr);

    double keepRatio() const { return keepRatio_; }
    double minImportance() const { return minImportance_; }
    int maxChars() const { return maxChars_; }
    bool isLoaded() const { return loaded_; }

    ui::Slider* keepRatioSlider() const { return keepSlider_; }
    ui::Slider* maxCharsSlider() const { return charsSlider_; }
    ui::Slider* minImportanceSlider() const { return importanceSlider_; }
    ui::Label* keepRatioLine() const { return keepLine_; }
    ui::Label* maxCharsLine() const { return charsLine_; }
    ui::Label* minImportanceLine() const { return importanceLine_; }
    ui::Button* saveButton() const { return save_; }
    ui::Button* filterButton() const { return filter_; }

    QCoro::Task<void> save();
    QCoro::Task<void> applyFilter();

private:
    QCoro::Task<void> load();
    void showValues();

    di::ProviderContainer* container_;
    QString conversationId_;
    double keepRatio_ = 0.5;
    double minImportance_ = 0.5;
    int maxChars_ = 20;
    bool loaded_ = false;
    bool saving_ = false;
    ui::Label* keepLine_;
    ui::Label* charsLine_;
    ui::Label* importanceLine_;
    ui::Slider* keepSlider_;
    ui::Slider* charsSlider_;
    ui::Slider* importanceSlider_;
    ui::Button* save_;
    ui::Button* filter_;
};
