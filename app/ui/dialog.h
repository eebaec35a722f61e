#pragma once

#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/modal_layer.h"

class QVBoxLayout;
class QHBoxLayout;

namespace ui {

class Label;

// A centred dialog card (radius 16, 24 px padding, 420 px wide by default) inside the window:
// a title, a body column and a row of actions at the bottom right.
//   auto* d = new ui::Dialog(this, "删除会话");
//   d->addText("确定要删除吗？");
//   d->addAction("取消", Button::Kind::outlined, ModalLayer::Rejected);
//   d->addAction("删除", Button::Kind::danger, ModalLayer::Accepted, true);   // default: Enter
//   d->open(); const int r = co_await ModalLayer::waitFor(d);
// ConfirmDialog, TextEditDialog and ProgressDialog are ready-made kinds of it.
class Dialog : public ModalLayer {
    Q_OBJECT
public:
    explicit Dialog(QWidget* context, const QString& title = {});

    void setTitle(const QString& title);
    QString title() const;
    // An icon before the title (a warning or a delete mark in the danger colour).
    void setTitleIcon(Icon icon, ColorRole role);
    QVBoxLayout* body() const { return body_; }
    // A paragraph of body text (wraps; selectable when `selectable`).
    Label* addText(const QString& text, bool selectable = false);
    // An action button finishing the dialog with `result` when clicked (a negative result
    // leaves the dialog open: connect to the button yourself). The default action also runs
    // on Enter.
    Button* addAction(const QString& text, Button::Kind kind, int result, bool isDefault = false);
    // The same, placed at the left end of the row, apart from the others (a destructive
    // action beside "取消" and "保存").
    Button* addLeadingAction(const QString& text, Button::Kind kind, int result);
    Button* defaultAction() const { return default_; }
    void setPanelWidth(int width);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void layoutPanel() override;
    void revealChanged() override { layoutPanel(); }
    QWidget* initialFocus() const override { return default_; }

private:
    QWidget* card_;
    Label* title_;
    class IconView* titleIcon_ = nullptr;
    QVBoxLayout* body_;
    QHBoxLayout* actions_;
    Button* default_ = nullptr;
    int width_ = 420;
};

} // namespace ui
