#pragma once

#include <QMargins>
#include <QWidget>

class QVBoxLayout;

namespace ui {

// A page body for a scroll area: one column at most `maxWidth` wide, centred in whatever width
// the page gets, inside `margins`. Long reading pages (tutorials, privacy, cloud sync) use it so
// lines stay readable on a wide window. Fill column().
class CentredColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kReadingWidth = 720;

    explicit CentredColumn(
        QMargins margins = QMargins(24, 16, 24, 32), int maxWidth = kReadingWidth, QWidget* parent = nullptr);

    // The column's layout: no margins of its own.
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
};

} // namespace ui
