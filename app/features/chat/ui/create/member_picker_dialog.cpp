/*
 * Shows the candidates as a scrolling list of tickable rows and keeps the choice consistent.
 * selection_ holds the truth; the boxes and notes merely display it. A click on a box or elsewhere
 * on its row leads to toggle(), which changes selection_, and refresh() then rewrites all the rows
 * from it. Callers read selected() when the dialog finishes.
 */
#include "features/chat/ui/create/member_picker_dialog.h"

#include "ui/check_box.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

const QString kConflictNote = QStringLiteral("与已选会话是同一角色（同记忆库编码）");

// A row takes clicks anywhere on it, not only on its box, as a list of choices should.
class PickerRow : public QWidget {
public:
    PickerRow(ui::CheckBox* box, QWidget* parent = nullptr)
        : QWidget(parent)
        , box_(box)
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the row does nothing, so a press can be called off by dragging away.
        // click() emits the box's clicked signal, so a row click takes the same path as a click on
        // the box.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
            && box_->isEnabled())
            box_->click();
    }

private:
    ui::CheckBox* box_;
};

} // namespace

MemberPickerDialog::MemberPickerDialog(QWidget* context, const QString& hint, const QString& confirmText,
    QList<MemberCandidate> candidates, const QString& codeSuffix)
    : ui::Dialog(context, QStringLiteral("选择群成员"))
    , selection_(std::move(candidates))
    , codeSuffix_(codeSuffix)
{
    setObjectName(QStringLiteral("MemberPickerDialog"));
    setPanelWidth(408);
    addText(hint);

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 8, 0);
    rows->setSpacing(4);
    // Rows are built from the list held by selection_, and the two maps are keyed by the same ids,
    // so refresh() finds a box and a note for each candidate.
    for (const MemberCandidate& c : selection_.candidates()) {
        auto* box = new ui::CheckBox;
        auto* row = new PickerRow(box);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 6, 4, 6);
        line->setSpacing(12);
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new ui::Label(c.title, ui::TextStyle::body, ui::ColorRole::textPrimary);
        title->setElided(true);
        texts->addWidget(title);
        auto* note = new ui::Label({}, ui::TextStyle::caption, ui::ColorRole::textSecondary);
        texts->addWidget(note);
        line->addLayout(texts, 1);
        rows->addWidget(row);
        boxes_.insert(c.id, box);
        notes_.insert(c.id, note);
        // The handler holds its own copy of the id for as long as the box lives, independent of
        // the loop variable.
        const QString id = c.id;
        // Connected to clicked and not to toggled: setChecked() in refresh() emits toggled, which
        // would call toggle() again and undo the choice.
        connect(box, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
    }
    rows->addStretch(1);

    auto* scroll = new ui::ScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    scroll->setFixedHeight(300);
    body()->addWidget(scroll);

    addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, Rejected);
    confirm_ = addAction(confirmText, ui::Button::Kind::filled, Accepted, true);
    // Sets the first state of the boxes and fills the notes, which were created empty.
    refresh();
}

void MemberPickerDialog::toggle(const QString& id)
{
    // Flips the stored choice without reading the box, whose own state refresh() overwrites right
    // after.
    selection_.setSelected(id, !selection_.isSelected(id));
    refresh();
}

// Gives an empty string for an unknown id and for a hidden note. isHidden() reports an explicit
// hide, so the answer is right even before the dialog is on screen.
QString MemberPickerDialog::noteFor(const QString& id) const
{
    const ui::Label* note = notes_.value(id);
    return note && !note->isHidden() ? note->text() : QString();
}

// Goes over all the rows, not just the clicked one, because a tick can change whether other rows
// with the same code are enabled and what their notes say.
void MemberPickerDialog::refresh()
{
    for (const MemberCandidate& c : selection_.candidates()) {
        ui::CheckBox* box = boxes_.value(c.id);
        ui::Label* note = notes_.value(c.id);
        box->setChecked(selection_.isSelected(c.id));
        box->setEnabled(selection_.isEnabled(c.id));
        // Without a code there is no role to show and nothing to clash with, so the note takes no
        // space.
        if (c.code.isEmpty()) {
            note->hide();
        } else if (selection_.conflicts(c.id)) {
            // A conflict takes precedence over the code: the note then says why the row clashes,
            // and the code returns once the conflict is gone.
            note->setText(kConflictNote);
            note->setRole(ui::ColorRole::textSecondary);
            note->show();
        } else {
            note->setText(QStringLiteral("共享编码（角色编码）：") + c.code + codeSuffix_);
            note->setRole(ui::ColorRole::primary);
            note->show();
        }
    }
}
