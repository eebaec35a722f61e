#pragma once

#include "ui/app_icon.h"
#include "ui/modal_layer.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <optional>

namespace ui {

// One entry of a PopupMenu; `key` is what the menu answers.
struct MenuItem {
    QString key;
    QString text;
    std::optional<Icon> icon;
    bool danger = false; // drawn in the danger colour ("删除")
    bool enabled = true;
};

// A small menu inside the window, below (or above, when there is no room) its anchor, right
// edges aligned; no dim behind it. Up/Down move, Enter picks, Escape or a click elsewhere
// closes it without an answer:
//   const auto key = co_await ui::PopupMenu::choose(moreButton, {
//       {"pin", "置顶", Icon::pin}, {"rename", "备注", Icon::edit},
//       {"delete", "删除", Icon::deleteItem, true}});
//   if (key == "delete") …
class PopupMenu : public ModalLayer {
    Q_OBJECT
public:
    static PopupMenu* open(QWidget* anchor, const QList<MenuItem>& items);
    // At a point on the screen (a right click), inside the window of `context`.
    static PopupMenu* openAt(QWidget* context, QPoint globalPos, const QList<MenuItem>& items);
    static QCoro::Task<std::optional<QString>> choose(QWidget* anchor, QList<MenuItem> items);

    // The key of the entry picked, once the menu has finished with Accepted.
    QString chosenKey() const { return chosen_; }
    QList<QAbstractButton*> entries() const { return entries_; }

Q_SIGNALS:
    void triggered(const QString& key);

protected:
    void layoutPanel() override;
    void keyPressEvent(QKeyEvent* event) override;
    void revealChanged() override { layoutPanel(); }
    // The menu itself, so no entry lights up under a pointer that has not moved; Down enters.
    QWidget* initialFocus() const override { return const_cast<PopupMenu*>(this); }

private:
    PopupMenu(QWidget* context, const QList<MenuItem>& items);

    QRect anchorRect_; // in the layer's coordinates
    bool belowPoint_ = false;
    QString chosen_;
    QList<QAbstractButton*> entries_;
};

} // namespace ui
