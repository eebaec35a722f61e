#pragma once

#include <QLayout>
#include <QList>

namespace ui {

// Lays widgets out left to right and starts a new line when the next one does not fit: a row
// of chips that wraps in a narrow pane.
//   auto* chips = new ui::FlowLayout(8);  // 8 px between chips and between lines
//   chips->addWidget(chip);
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int spacing = 8, QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items inside `rect` (only measuring when `apply` is false); the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int gap_;
};

} // namespace ui
