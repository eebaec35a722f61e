#pragma once

class QWidget;

namespace ui {

// Where in-window overlays (sheets, dialogs) go. The root view marks the layer that holds the
// pages, so a sheet opened from a page lies above the pages and below the agreement gate and
// the other layers of the root; a dialog opened from one of those layers goes over the whole
// root. A context beside the marked layer (the window that hosts the root view) uses the mark
// inside its window; without any mark the overlay covers the context's window.
void markOverlayHost(QWidget* host);
QWidget* overlayHostFor(QWidget* context);

} // namespace ui
