#pragma once

#include "ai/model_info.h"
#include "ui/dialog.h"

#include <QList>
#include <QString>

#include <optional>

class QVBoxLayout;
namespace ui {
class Label;
class TextField;
} // namespace ui

// The list of models behind ModelPickerField: a search field above the models whose id holds the
// search text (any letter case; blanks around it ignored), in the given order. A row shows a
// radio mark, the id and the model's window; a click closes the dialog with that id.
//   auto* dialog = new ModelPickerDialog(context, models, selectedId);
//   dialog->open(); co_await ui::ModalLayer::waitFor(dialog); dialog->chosenId();
class ModelPickerDialog : public ui::Dialog {
    Q_OBJECT
public:
    ModelPickerDialog(QWidget* context, QList<ModelInfo> models, std::optional<QString> selectedId);

    // The ids shown, in order, for the current search text.
    static QList<ModelInfo> filter(const QList<ModelInfo>& models, const QString& search);

    ui::TextField* searchField() const { return search_; }
    // The rows shown, one per passing model (a row's objectName is the model id).
    QList<QWidget*> rows() const;
    ui::Label* emptyLabel() const { return empty_; }
    // Closes the dialog with the id, as a click on its row does.
    void choose(const QString& modelId);
    // The id picked; none when the dialog was cancelled or dismissed.
    std::optional<QString> chosenId() const { return chosen_; }

protected:
    QWidget* initialFocus() const override;

private:
    void rebuild();

    QList<ModelInfo> models_;
    std::optional<QString> selectedId_;
    std::optional<QString> chosen_;
    ui::TextField* search_;
    QWidget* scroll_;
    QWidget* list_;
    QVBoxLayout* listColumn_;
    ui::Label* empty_;
};
