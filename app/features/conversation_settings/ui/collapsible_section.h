#pragma once

#include "ui/app_icon.h"

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;
namespace ui {
class IconView;
class ListRow;
} // namespace ui

// A titled block of the conversation settings that opens and closes: a header row (icon in
// the primary colour, bold title, optional header actions, an arrow pointing up while open)
// that is one tap target, and the children below it while open. Every block starts closed, so
// each opening of the sheet shows the sections closed; header actions stay usable either way.
//   auto* block = new CollapsibleSection("群聊成员（3）", ui::Icon::group);
//   block->addChild(row);  block->addHeaderAction(button);
class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    CollapsibleSection(const QString& title, ui::Icon icon, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void addChild(QWidget* child);
    void addHeaderAction(QWidget* action);
    // The column that holds the children.
    QWidget* body() const { return body_; }
    ui::ListRow* header() const { return header_; }

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void toggle() { setExpanded(!expanded_); }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    ui::ListRow* header_;
    QHBoxLayout* actions_;
    ui::IconView* arrow_;
    QWidget* body_;
    QVBoxLayout* column_;
    bool expanded_ = false;
};
