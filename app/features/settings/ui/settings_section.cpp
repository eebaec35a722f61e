/*
 * Lays out a titled block as one column whose first item is the header row. Later calls append to
 * the column or to the header, so the order of calls is the order on screen.
 */
#include "features/settings/ui/settings_section.h"

#include "ui/icon_view.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

SettingsSection::SettingsSection(ui::Icon icon, const QString& title, QWidget* parent)
    : QWidget(parent)
    , column_(new QVBoxLayout(this))
    , header_(new QHBoxLayout())
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    header_->setContentsMargins(0, 0, 0, 0);
    header_->setSpacing(8);
    header_->addWidget(new ui::IconView(icon, ui::ColorRole::primary, 20));
    auto* label = new ui::Label(title, ui::TextStyle::titleMedium);
    label->setObjectName(QStringLiteral("SettingsSectionTitle"));
    // The title takes the spare width, so actions added later line up at the right end.
    header_->addWidget(label, 1);
    column_->addLayout(header_);
}

void SettingsSection::addChild(QWidget* child)
{
    // The column is installed on this section, so adding the child also makes the section its
    // parent and owner.
    column_->addWidget(child);
}

void SettingsSection::addChildLayout(QLayout* layout)
{
    column_->addLayout(layout);
}

void SettingsSection::addHeaderAction(QWidget* action)
{
    header_->addWidget(action, 0, Qt::AlignVCenter);
}
