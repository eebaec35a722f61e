#pragma once

class QWidget;
namespace di {
class ProviderContainer;
}
namespace ui {
class BottomSheet;
}

// Opens the "公告" sheet over the caller (88 % of the window, dragged between 50 % and 96 %,
// closed by dragging it to the bottom or by "知道了") and returns at once.
ui::BottomSheet* showAnnouncement(QWidget* view, di::ProviderContainer* container);
