#pragma once

#include "ui/app_icon.h"

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// One titled block of the global settings list and of the pages it opens: a header row (the
// icon in the accent colour, the title in bold, optional actions at the right end) above the
// block's children, 12 px apart.
//   auto* section = new SettingsSection(ui::Icon::history, "备份与数据迁移");
//   section->addChild(new SettingsEntryTile(…));
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(ui::Icon icon, const QString& title, QWidget* parent = nullptr);

    void addChild(QWidget* child);
    void addChildLayout(QLayout* layout);
    // A control at the right end of the title row ("立即备份").
    void addHeaderAction(QWidget* action);
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
    QHBoxLayout* header_;
};
