#pragma once

#include "ai/model_info.h"
#include "ui/labelled_field.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
namespace ui {
class Label;
}

// A read-only field showing the chosen model; a click (or Enter, Space) opens a searchable list
// of the models and reports the one picked when it differs from the selected one.
//   auto* field = new ModelPickerField("全局默认模型（点此搜索选择）", [](const QString& id) { … });
//   field->setModels(models, selectedId, currentId);
// The selected id is the current id when the list holds it; a current id the list lacks shows
// with "（未识别，将按默认使用）", and then any pick is reported.
class ModelPickerField : public ui::LabelledField {
    Q_OBJECT
public:
    using Changed = std::function<void(const QString& modelId)>;

    ModelPickerField(const QString& label, Changed onChanged, QWidget* parent = nullptr);

    void setModels(QList<ModelInfo> models, std::optional<QString> selectedId, QString currentId);
    const QList<ModelInfo>& models() const { return models_; }
    const std::optional<QString>& selectedId() const { return selectedId_; }
    QString currentId() const { return currentId_; }

    // Opens the list; reports a pick that differs from the selected id.
    QCoro::Task<void> openList();

    QAbstractButton* button() const { return button_; }
    ui::Label* valueLabel() const { return value_; }

Q_SIGNALS:
    // The list has closed, with a pick or without.
    void listClosed();

private:
    void refresh();

    Changed onChanged_;
    QList<ModelInfo> models_;
    std::optional<QString> selectedId_;
    QString currentId_;
    bool open_ = false;
    QAbstractButton* button_;
    ui::Label* value_;
};
