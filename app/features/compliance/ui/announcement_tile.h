#pragma once

#include <QWidget>

namespace di {
class ProviderContainer;
}
namespace ui {
class ListRow;
}

// The row "公告" of the global settings' announcement section; it opens the announcement sheet.
class AnnouncementTile : public QWidget {
    Q_OBJECT
public:
    explicit AnnouncementTile(di::ProviderContainer* container, QWidget* parent = nullptr);

    ui::ListRow* row() const { return row_; }

private:
    di::ProviderContainer* container_;
    ui::ListRow* row_;
};
