/*
 * Builds a clickable header row over a body widget and shows or hides that body. A click on the
 * row runs toggle, which hands the opposite state to setExpanded; that method updates the flag,
 * the body and the arrow together and then emits expandedChanged. Children go into the body's
 * column and header actions into a row before the arrow, so both can be added in either state.
 */
#include "features/conversation_settings/ui/collapsible_section.h"

#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/list_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

CollapsibleSection::CollapsibleSection(const QString& title, ui::Icon icon, QWidget* parent)
    : QWidget(parent)
    , header_(new ui::ListRow(icon, title))
    , actions_(new QHBoxLayout)
    , arrow_(new ui::IconView(ui::Icon::chevronDown, ui::ColorRole::textSecondary, 18))
    , body_(new QWidget)
    , column_(new QVBoxLayout(body_))
{
    setObjectName(QStringLiteral("CollapsibleSection"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    header_->titleLabel()->setTextStyle(ui::TextStyle::titleSmall);
    auto* trailing = new QWidget;
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(8);
    actions_->setContentsMargins(0, 0, 0, 0);
    actions_->setSpacing(4);
    trailingRow->addLayout(actions_);
    trailingRow->addWidget(arrow_);
    header_->setTrailing(trailing);
    header_->setClickable(true);
    header_->setAccessibleName(title);
    connect(header_, &ui::ListRow::clicked, this, &CollapsibleSection::toggle);
    outer->addWidget(header_);

    column_->setContentsMargins(12, 4, 12, 12);
    column_->setSpacing(8);
    column_->setAlignment(Qt::AlignTop);
    // Has to agree with the false start value of expanded_ and the down arrow set above:
    // setExpanded(false) would return early and not correct a visible body.
    body_->setVisible(false);
    outer->addWidget(body_);
}

void CollapsibleSection::setTitle(const QString& title)
{
    header_->setTitle(title);
    header_->setAccessibleName(title);
}

QString CollapsibleSection::title() const
{
    return header_->titleLabel()->text();
}

void CollapsibleSection::addChild(QWidget* child)
{
    column_->addWidget(child);
}

void CollapsibleSection::addHeaderAction(QWidget* action)
{
    actions_->addWidget(action);
}

void CollapsibleSection::setExpanded(bool expanded)
{
    // A repeated value ends here, so expandedChanged reports real changes and not repeated calls.
    if (expanded == expanded_)
        return;
    expanded_ = expanded;
    body_->setVisible(expanded);
    arrow_->setIcon(expanded ? ui::Icon::chevronUp : ui::Icon::chevronDown);
    Q_EMIT expandedChanged(expanded);
}
