/*
 * Shows the current model inside a field frame and runs the picker dialog as a coroutine when the
 * button is clicked. A pick goes to the callback only; the field does not adopt it, and its text
 * changes when the owner calls setModels() with the new selection. Since the field can be
 * destroyed while the dialog is open, everything after the wait goes through a guarded pointer.
 */
#include "features/settings/ui/model_picker_field.h"

#include "features/settings/ui/model_picker_dialog.h"
#include "ui/field_frame.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/modal_layer.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPointer>

#include <memory>

namespace {

// The field's clickable inside: the frame paints the box and lights up while this has focus.
class PickerButton : public QAbstractButton {
public:
    explicit PickerButton(QWidget* parent = nullptr)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    // QAbstractButton leaves painting to its subclasses. Nothing is drawn here because the label
    // and the arrow are child widgets that paint themselves.
    void paintEvent(QPaintEvent*) override { }
};

} // namespace

ModelPickerField::ModelPickerField(const QString& label, Changed onChanged, QWidget* parent)
    : ui::LabelledField(label, parent)
    , onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("ModelPickerField"));
    auto* button = new PickerButton(frame());
    button->setObjectName(QStringLiteral("ModelPickerButton"));
    button->setAccessibleName(label);
    button_ = button;
    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->setSpacing(8);
    value_ = new ui::Label(QString(), ui::TextStyle::body);
    value_->setElided(true);
    // Lets the pointer reach the button below; the arrow does the same.
    value_->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(value_, 1);
    auto* arrow = new ui::IconView(ui::Icon::chevronDown, ui::ColorRole::textSecondary, 18);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(arrow);
    frame()->row()->addWidget(button, 1);
    frame()->setEditor(button);
    frame()->setCursor(Qt::PointingHandCursor);
    // At least 40 px, more for large fonts: a text height of 16 gives max(40, 34) = 40, a height
    // of 30 gives 48.
    frame()->setFixedHeight(std::max(40, value_->fontMetrics().height() + 18));
    // Focus given to the field lands on the button, which handles the keys.
    setFocusProxy(button);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The returned task is dropped; a QCoro task starts at once and runs on without its handle.
    connect(button, &QAbstractButton::clicked, this, [this] { openList(); });
    refresh();
}

void ModelPickerField::setModels(
    QList<ModelInfo> models, std::optional<QString> selectedId, QString currentId)
{
    models_ = std::move(models);
    selectedId_ = std::move(selectedId);
    currentId_ = std::move(currentId);
    refresh();
}

// `currentId_` is shown only when no id is selected. The tooltip repeats the whole text because
// the label may cut it short.
void ModelPickerField::refresh()
{
    if (selectedId_) {
        value_->setText(*selectedId_);
        value_->setRole(ui::ColorRole::textPrimary);
    } else {
        value_->setText(currentId_ + QStringLiteral("（未识别，将按默认使用）"));
        value_->setRole(ui::ColorRole::textSecondary);
    }
    value_->setToolTip(value_->text());
}

QCoro::Task<void> ModelPickerField::openList()
{
    // One list at a time: a second call returns at once and emits no listClosed().
    if (open_)
        co_return;
    QPointer<ModelPickerField> self(this);
    open_ = true;
    // A fresh dialog each time, so the search always starts empty.
    auto* dialog = new ModelPickerDialog(this, models_, selectedId_);
    // Read the pick as the dialog finishes: it deletes itself once it has faded out.
    auto chosenId = std::make_shared<std::optional<QString>>();
    connect(dialog, &ui::ModalLayer::finished, dialog,
        [dialog, chosenId](int) { *chosenId = dialog->chosenId(); });
    dialog->open();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    co_await std::move(waiting);
    // Held in shared storage filled by the finished handler, so the dialog itself is not touched
    // after the wait.
    const std::optional<QString> chosen = *chosenId;
    if (!self)
        co_return;
    // Cleared before the callback, so the callback may open the list again.
    self->open_ = false;
    // With "a" selected, picking "a" is silent and picking "b" is reported; with nothing selected,
    // any pick is.
    if (chosen && (!self->selectedId_ || *chosen != *self->selectedId_) && self->onChanged_)
        self->onChanged_(*chosen);
    // Checked again because the callback may have destroyed the field.
    if (self)
        Q_EMIT self->listClosed();
}
