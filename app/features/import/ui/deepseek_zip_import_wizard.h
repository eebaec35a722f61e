#pragma once

#include "import/deepseek_zip_import.h"
#include "ui/modal_layer.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <optional>

class QVBoxLayout;

namespace di {
class ProviderContainer;
}

namespace ui {
class Button;
class CrossFadeStack;
class IconButton;
class Label;
class LinearProgress;
class TextField;
} // namespace ui

// The dialog in which the user ticks which sessions of an opened DeepSeek data ZIP to import.
// Nothing is ticked at first; each ticked session is imported on its own, one after another,
// with a backup before the run. Finishes with Accepted when the user presses "完成".
class DeepSeekZipImportWizard : public ui::ModalLayer {
    Q_OBJECT
public:
    DeepSeekZipImportWizard(QWidget* context, DeepSeekZipImport archive, di::ProviderContainer* container);

    const QSet<QString>& selection() const { return selection_; }
    const QString& search() const { return search_; }
    bool isImporting() const { return importing_; }
    const std::optional<QString>& result() const { return result_; }

    void setSearch(const QString& text);
    void setTicked(const QString& conversationId, bool ticked);
    void selectAll();
    void clearSelection();
    // The main button's press: a run when something is ticked, "完成" after a result.
    void pressMain();
    QCoro::Task<void> importSelected();

    ui::TextField* searchField() const { return search_field_; }
    ui::Button* selectAllButton() const { return selectAll_; }
    ui::Button* clearButton() const { return clear_; }
    ui::Button* mainButton() const { return main_; }
    ui::IconButton* closeButton() const { return close_; }
    // The list or its "没有匹配的会话" text (views kListView, kEmptyView).
    ui::CrossFadeStack* listArea() const { return listArea_; }
    // The progress of a run or the result of the last one (views kProgressView, kResultView;
    // none before the first run).
    ui::CrossFadeStack* progressArea() const { return progressArea_; }
    static constexpr int kListView = 0;
    static constexpr int kEmptyView = 1;
    static constexpr int kProgressView = 0;
    static constexpr int kResultView = 1;
    QString countText() const;
    QString selectedText() const;
    // The sessions the search shows, in the archive's order.
    QList<DeepSeekZipSession> visibleSessions() const;

protected:
    void layoutPanel() override;
    void dismiss() override;
    // Typing goes to the search at once; the close button is not the likely first step.
    QWidget* initialFocus() const override;

private:
    void refresh();
    void rebuildList();

    DeepSeekZipImport archive_;
    di::ProviderContainer* container_;
    QSet<QString> selection_;
    QString search_;
    bool importing_ = false;
    int done_ = 0;
    int total_ = 0;
    std::optional<QString> result_;

    ui::IconButton* close_ = nullptr;
    ui::TextField* search_field_ = nullptr;
    ui::Button* selectAll_ = nullptr;
    ui::Button* clear_ = nullptr;
    ui::Label* selected_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    ui::CrossFadeStack* listArea_ = nullptr;
    ui::CrossFadeStack* progressArea_ = nullptr;
    ui::LinearProgress* progress_ = nullptr;
    ui::Label* progressText_ = nullptr;
    ui::Label* resultText_ = nullptr;
    ui::Button* main_ = nullptr;
};
