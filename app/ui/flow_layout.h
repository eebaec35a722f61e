#pragma once

#include <QLayout>
#include <QList>

namespace ui {

// Lays its widgets out left to right and wraps to a new line when the row is full (chips,
// rows of small buttons):
//   auto* row = new ui::FlowLayout(8, 8);  row->addWidget(chip);
// Each widget keeps its size hint, cut to the row's width when it is wider.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int horizontalSpacing = 8, int verticalSpacing = 8, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int hSpacing_;
    int vSpacing_;
};

} // namespace ui
