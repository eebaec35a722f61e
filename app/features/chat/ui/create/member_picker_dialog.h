#pragma once

#include "features/chat/ui/create/member_selection.h"
#include "ui/dialog.h"

#include <QHash>

namespace ui {
class CheckBox;
class Label;
} // namespace ui

// The "选择群成员" dialog of both member flows: a hint above a scrolling list with one check
// row per candidate, "取消" and a filled confirm button that is always enabled. A row shows
// the title on one line and, below it, its memory code or, while another ticked row has the
// same code, "与已选会话是同一角色（同记忆库编码）" (then it can only be unticked).
//   auto* d = new MemberPickerDialog(this, hint, "添加", candidates);
//   d->open(); if (co_await ModalLayer::waitFor(d) == ModalLayer::Accepted) … d->selected() …
// Read selected() when the dialog finishes (connect to finished): it deletes itself after.
class MemberPickerDialog : public ui::Dialog {
    Q_OBJECT
public:
    // `codeSuffix` follows the code on a row's code line.
    MemberPickerDialog(QWidget* context, const QString& hint, const QString& confirmText,
        QList<MemberCandidate> candidates, const QString& codeSuffix = {});

    const MemberSelection& selection() const { return selection_; }
    QStringList selected() const { return selection_.selected(); }
    // Ticks or unticks a row as a click on its check box would (tests, keyboard).
    void toggle(const QString& id);

    ui::CheckBox* checkBoxFor(const QString& id) const { return boxes_.value(id); }
    // The second line of a row; empty when the row has none.
    QString noteFor(const QString& id) const;
    ui::Button* confirmButton() const { return confirm_; }

private:
    void refresh();

    MemberSelection selection_;
    QHash<QString, ui::CheckBox*> boxes_;
    QHash<QString, ui::Label*> notes_;
    ui::Button* confirm_;
    QString codeSuffix_;
};
