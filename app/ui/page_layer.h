#pragma once

#include "ui/modal_layer.h"

namespace ui {

class SheetHeader;

// A page pushed over the current view, as a settings row opens its own page: it covers the
// overlay host in the background colour with a header (back arrow, centred title) above the
// content. The back arrow and Escape go back:
//   auto* page = ui::PageLayer::push(this, "隐私与数据", new PrivacyScreen(container));
// The content scrolls itself when it needs to (put a ui::ScrollArea in it).
class PageLayer : public ModalLayer {
    Q_OBJECT
public:
    static PageLayer* push(QWidget* context, const QString& title, QWidget* content);
    // A full-screen dialog: a close button at the left instead of the back arrow.
    static PageLayer* pushDialog(QWidget* context, const QString& title, QWidget* content);

    QWidget* content() const { return content_; }
    SheetHeader* header() const { return header_; }
    void goBack() { finish(Rejected); }

protected:
    void layoutPanel() override;
    void revealChanged() override { layoutPanel(); }
    // The layer itself: Escape works at once, without a focus ring on the back arrow.
    QWidget* initialFocus() const override { return const_cast<PageLayer*>(this); }

private:
    PageLayer(QWidget* context, const QString& title, QWidget* content, bool dialog);

    SheetHeader* header_;
    QWidget* content_;
};

} // namespace ui
