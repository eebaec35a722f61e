#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QStringList>

namespace ui {

// A framed choice among a few texts (a drop-down): shows the current item, or a hint in the
// secondary colour while none is chosen, and opens a PopupMenu of the items on a click, Enter
// or Space; the wheel passes to the page. Only a pick from the menu (or choose()) emits activated();
// setCurrentIndex does not.
//   auto* rounds = new ui::SelectField;
//   rounds->setItems({"1 轮", "2 轮", "3 轮"});  rounds->setCurrentIndex(1);
//   connect(rounds, &ui::SelectField::activated, this, [](int index) { … });
class SelectField : public QAbstractButton {
    Q_OBJECT
public:
    explicit SelectField(QWidget* parent = nullptr);

    void setItems(const QStringList& items);
    const QStringList& items() const { return items_; }
    // -1 (or anything out of range) shows the hint.
    void setCurrentIndex(int index);
    int currentIndex() const { return current_; }
    void setPlaceholder(const QString& text);
    const QString& placeholder() const { return placeholder_; }
    // The text the field shows now: the current item, else the hint.
    QString displayedText() const;

    // What a pick of item `index` from the menu does: makes it current and emits activated().
    void choose(int index);
    // Opens the menu; ends when it closes.
    QCoro::Task<void> openMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QStringList items_;
    QString placeholder_;
    int current_ = -1;
    bool menuOpen_ = false;
};

} // namespace ui
