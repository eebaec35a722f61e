/*
 * Filters the models by the search text and shows the matches as clickable rows. Each change of
 * the text throws the rows away and builds new ones, so a row keeps nothing that has to survive
 * typing. A click, a key press on a row and Enter in the search field all end in choose(), which
 * stores the id before it finishes the dialog. Cancelling bypasses choose() and leaves the id
 * unset.
 */
#include "features/settings/ui/model_picker_dialog.h"

#include "ui/color_role.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/radio_mark.h"
#include "ui/scroll_bars.h"
#include "ui/text_field.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace {

// One model of the list; the whole row takes the click.
class ModelRow : public QWidget {
public:
    // The selected look is fixed for the row's life; rebuild() creates new rows instead of
    // updating old ones.
    ModelRow(const ModelInfo& model, bool selected, std::function<void()> onClick, QWidget* parent = nullptr)
        : QWidget(parent)
        , selected_(selected)
        , onClick_(std::move(onClick))
    {
        setObjectName(model.id);
        setAccessibleName(model.id);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the row when the pointer enters or leaves, which paintEvent() needs
        // because it reads underMouse().
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(12);
        auto* mark = new ui::RadioMark;
        mark->setChecked(selected);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* id = new ui::Label(model.id, selected ? ui::TextStyle::titleSmall : ui::TextStyle::body,
            selected ? ui::ColorRole::primary : ui::ColorRole::textPrimary);
        id->setElided(true);
        text->addWidget(id);
        text->addWidget(new ui::Label(QStringLiteral("· ") + model.windowLabel(), ui::TextStyle::caption,
            ui::ColorRole::textSecondary));
        row->addLayout(text, 1);
    }

    bool isSelected() const { return selected_; }

protected:
    // Painted from back to front: the selection fill, the hover or press layer over it, then the
    // focus ring, so a selected row still shows that it is hovered or focused.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side: a 100 by 40 row is filled from 0.5 to 99.5 and from 0.5 to
        // 39.5, which keeps the smoothed edge inside the widget.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        if (selected_) {
            painter.setBrush(ui::color(ui::ColorRole::primarySoft));
            painter.drawRoundedRect(area, 10, 10);
        }
        const QColor layer
            = ui::paint::stateLayer(underMouse(), pressed_, ui::color(ui::ColorRole::textPrimary));
        if (layer.alpha()) {
            painter.setBrush(layer);
            painter.drawRoundedRect(area, 10, 10);
        }
        if (ui::paint::showsFocusRing(this))
            ui::paint::focusRing(painter, QRectF(rect()), 10, Qt::transparent);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Other buttons leave pressed_ false, so pressing and releasing them alone is no click.
        if (event->button() == Qt::LeftButton) {
            pressed_ = true;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The press must have begun on this row and the release must fall inside it; dragging off
        // before letting go cancels. The callback runs last, once the row's own state is settled,
        // because it closes the dialog.
        const bool click = pressed_ && rect().contains(event->position().toPoint());
        pressed_ = false;
        update();
        if (click && onClick_)
            onClick_();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Handled keys stop here. The rest go to the base class, which ignores them so that they
        // travel on to the parent widgets.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
            || event->key() == Qt::Key_Space) {
            if (onClick_)
                onClick_();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // Whether the ring shows depends on focus, so both gaining and losing it have to repaint the
    // row.
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        ui::paint::noteFocusIn(this, event->reason());
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

private:
    bool selected_;
    bool pressed_ = false;
    std::function<void()> onClick_;
};

} // namespace

// The dialog works on its own list and selected id, so models the field receives while the dialog
// is open do not appear in it.
ModelPickerDialog::ModelPickerDialog(
    QWidget* context, QList<ModelInfo> models, std::optional<QString> selectedId)
    : ui::Dialog(context, QStringLiteral("选择模型"))
    , models_(std::move(models))
    , selectedId_(std::move(selectedId))
{
    setObjectName(QStringLiteral("ModelPickerDialog"));
    // The content area is 380 wide; the card adds its own 24 px on each side.
    setPanelWidth(380 + 48);
    auto* content = new QWidget;
    // The fixed size keeps the dialog steady while the search changes the number of rows.
    content->setFixedSize(380, 480);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    search_ = new ui::TextField(QStringLiteral("搜索模型"));
    search_->setObjectName(QStringLiteral("ModelSearchField"));
    search_->setPlaceholder(QStringLiteral("输入模型名过滤"));
    search_->setLeadingIcon(ui::Icon::search);
    column->addWidget(search_);

    auto* scroll = new ui::ScrollArea;
    scroll_ = scroll;
    list_ = new QWidget;
    listColumn_ = new QVBoxLayout(list_);
    listColumn_->setContentsMargins(0, 0, 4, 0);
    listColumn_->setSpacing(2);
    scroll->setWidget(list_);
    column->addWidget(scroll, 1);

    empty_
        = new ui::Label(QStringLiteral("没有匹配的模型"), ui::TextStyle::body, ui::ColorRole::textSecondary);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setObjectName(QStringLiteral("ModelListEmpty"));
    // Has the same stretch as the scroll area. rebuild() shows exactly one of the two, and that
    // one fills the space below the search field.
    column->addWidget(empty_, 1);

    body()->addWidget(content);
    addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);

    connect(search_, &ui::TextField::textChanged, this, [this](const QString&) { rebuild(); });
    // Enter in the search field takes the model once the search has narrowed the list to one.
    connect(search_, &ui::TextField::submitted, this, [this] {
        const QList<ModelInfo> passing = filter(models_, search_->text());
        if (passing.size() == 1)
            choose(passing.first().id);
    });
    // The first fill; it uses the search field, the list column, the empty label and the scroll
    // area, so it has to follow their creation.
    rebuild();
}

// Matches anywhere in the id, not just at its start: " ALPHA " becomes "alpha" and passes both
// "Alpha-1" and "my-alpha". A blank search passes every model.
QList<ModelInfo> ModelPickerDialog::filter(const QList<ModelInfo>& models, const QString& search)
{
    const QString query = search.trimmed().toLower();
    QList<ModelInfo> passing;
    for (const ModelInfo& model : models) {
        if (query.isEmpty() || model.id.toLower().contains(query))
            passing.append(model);
    }
    return passing;
}

void ModelPickerDialog::rebuild()
{
    // takeAt() hands over the layout item without deleting its widget, so both are deleted here;
    // the trailing stretch has no widget. Deleting at once is fine because rebuild() runs from the
    // constructor and the search field, not from a row's own handler.
    while (QLayoutItem* item = listColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
    const QList<ModelInfo> passing = filter(models_, search_->text());
    for (const ModelInfo& model : passing) {
        const bool selected = selectedId_ && *selectedId_ == model.id;
        // The id is captured by value: `passing` is gone by the time the row is clicked.
        listColumn_->addWidget(new ModelRow(model, selected, [this, id = model.id] { choose(id); }));
    }
    // Holds a short list at the top. It is removed with the rows on the next rebuild.
    listColumn_->addStretch(1);
    empty_->setVisible(passing.isEmpty());
    scroll_->setVisible(!passing.isEmpty());
}

QList<QWidget*> ModelPickerDialog::rows() const
{
    QList<QWidget*> shown;
    for (int i = 0; i < listColumn_->count(); ++i) {
        // Skips the stretch at the end, which is a layout item without a widget.
        if (QWidget* widget = listColumn_->itemAt(i)->widget())
            shown.append(widget);
    }
    return shown;
}

void ModelPickerDialog::choose(const QString& modelId)
{
    // The first pick stands: a further click or key press after the dialog has finished must not
    // replace it. The id is set before finish() because ModelPickerField reads it from the
    // finished signal.
    if (isFinished())
        return;
    chosen_ = modelId;
    finish(ui::ModalLayer::Accepted);
}

// The inner line edit takes the focus, so typing filters straight away.
QWidget* ModelPickerDialog::initialFocus() const
{
    return search_->lineEdit();
}
