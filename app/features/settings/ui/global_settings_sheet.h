#pragma once

#include <QWidget>

namespace di {
class ProviderContainer;
}
namespace ui {
class BottomSheet;
class ScrollArea;
class SheetHeader;
} // namespace ui
class GlobalSettingsList;

// "全局设置" in a sheet: a back arrow and the centred title above the scrolling settings list.
// It opens at three quarters of the window, can be dragged up to nine tenths and closes when
// dragged down to a quarter.
class GlobalSettingsSheet : public QWidget {
    Q_OBJECT
public:
    explicit GlobalSettingsSheet(di::ProviderContainer* container, QWidget* parent = nullptr);

    // Opens the sheet over `context`; nothing waits for it.
    static ui::BottomSheet* open(QWidget* context, di::ProviderContainer* container);
    // The settings list alone, scrolling, without a title: the desktop shell's settings page.
    static QWidget* content(di::ProviderContainer* container, QWidget* parent = nullptr);

    ui::SheetHeader* header() const { return header_; }
    GlobalSettingsList* list() const { return list_; }
    ui::ScrollArea* scrollArea() const { return scroll_; }

private:
    ui::SheetHeader* header_;
    ui::ScrollArea* scroll_;
    GlobalSettingsList* list_;
};
