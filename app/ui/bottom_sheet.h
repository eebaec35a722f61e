#pragma once

#include "ui/modal_layer.h"

namespace ui {

// How a bottom sheet sizes and closes itself.
struct BottomSheetOptions {
    double initial = 0.5; // height as a share of the window when it opens
    double min = 0.25; // dragging down to this share closes the sheet
    double max = 0.9;
    bool draggable = true; // the grab handle (and any SheetHeader) drags the height
    bool fitContent = false; // as tall as the content needs (up to max) instead of `initial`
    bool closeOnEscape = true;
    bool closeOnBarrier = true; // a click on the dim area above closes it
    int maxWidth = 760; // centred and capped on wide windows
};

// A modal sheet rising from the bottom of the window, with a grab handle and radius-16 top
// corners. It takes ownership of `content`:
//   auto* sheet = ui::BottomSheet::open(this, new CompressionSheet(id), {.initial = 0.8, .min = 0.25, .max =
//   0.95}); co_await ui::ModalLayer::waitFor(sheet);     // or connect to finished()
// A ui::SheetHeader inside the content closes the sheet with its close/back button and drags it.
// The content can close the sheet itself with BottomSheet::of(widget)->close(result).
class BottomSheet : public ModalLayer {
    Q_OBJECT
public:
    static BottomSheet* open(QWidget* context, QWidget* content, BottomSheetOptions options = {});
    // The sheet that holds `widget`, or none.
    static BottomSheet* of(QWidget* widget);

    double fraction() const { return fraction_; }
    // Clamped to the range; reaching the minimum closes the sheet (while it may be dragged).
    void setFraction(double fraction);
    const BottomSheetOptions& options() const { return options_; }
    QWidget* content() const { return content_; }
    QWidget* dragHandle() const { return handle_; }
    // Lets the user drag the sheet by `area` too.
    void addDragArea(QWidget* area);
    void close(int result = Rejected) { finish(result); }

protected:
    void layoutPanel() override;
    void revealChanged() override { layoutPanel(); }
    // The sheet itself: Escape works at once and Tab walks into the content, without putting a
    // focus ring on its first button.
    QWidget* initialFocus() const override { return const_cast<BottomSheet*>(this); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BottomSheet(QWidget* context, QWidget* content, BottomSheetOptions options);
    int hostHeight() const;

    BottomSheetOptions options_;
    QWidget* content_;
    QWidget* handle_;
    QList<QWidget*> dragAreas_;
    double fraction_;
    bool dragging_ = false;
    qreal dragStartY_ = 0;
    double dragStartFraction_ = 0;
};

} // namespace ui
