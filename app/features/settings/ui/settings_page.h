#pragma once

class QWidget;

namespace ui {
class BottomSheet;
}

// Shows a page opened from the settings list (the backup page, the file manager) over the
// window, nearly as tall as it; the page's SheetHeader back arrow or Escape closes it. Takes
// ownership of `page`.
ui::BottomSheet* openSettingsPage(QWidget* context, QWidget* page);
