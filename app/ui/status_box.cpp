/*
 * Shows a mark or a spinner beside a text in one row of a card. setStatus() sets text, tone, icon
 * and visibility together from the state; the constructor ends with it, so a new box starts empty
 * in the info state.
 */
#include "ui/status_box.h"

#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/spinner.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ui {

StatusBox::StatusBox(QWidget* parent)
    : Card(parent)
    , mark_(new IconView(Icon::info, ColorRole::primary, 18))
    , spinner_(new Spinner(16))
    , label_(new Label(QString(), TextStyle::bodySmall, ColorRole::textPrimary))
{
    setPadding(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(mark_, 0, Qt::AlignTop);
    row->addWidget(spinner_, 0, Qt::AlignTop);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label_, 1);
    column()->addLayout(row);
    setStatus(QString());
}

void StatusBox::setStatus(const QString& text, State state)
{
    state_ = state;
    label_->setText(text);
    const bool failed = state == State::failed;
    setTone(failed ? Tone::danger : Tone::soft);
    mark_->setIcon(failed ? Icon::error : Icon::info);
    mark_->setRole(failed ? ColorRole::danger : ColorRole::primary);
    // Exactly one of the two is visible, so they share the place before the text. Hiding the
    // spinner also stops its timer.
    mark_->setVisible(state != State::working);
    spinner_->setVisible(state == State::working);
}

QString StatusBox::text() const
{
    return label_->text();
}

} // namespace ui
