#pragma once

#include <QWidget>

namespace di {
class ProviderContainer;
}
namespace ui {
class ListRow;
class PageLayer;
} // namespace ui

// The row "隐私与数据" of the global settings' about and privacy section; it opens the privacy
// page over the current view.
class PrivacySettingsTile : public QWidget {
    Q_OBJECT
public:
    explicit PrivacySettingsTile(di::ProviderContainer* container, QWidget* parent = nullptr);

    ui::ListRow* row() const { return row_; }
    // Pushes the page (what a click does); returns it.
    ui::PageLayer* openPage();

private:
    di::ProviderContainer* container_;
    ui::ListRow* row_;
};
