#pragma once

#include <QWidget>

namespace ui {

class IconButton;
class Label;

// The title bar of a sheet or full panel: a centred title with a back arrow at the left
// (Leading::back), a close button at the left (Leading::close, for full-screen dialogs) or at the
// right (Leading::none, close = true). Both emit
// closeRequested(); BottomSheet wires that to closing the sheet. Extra actions go to the
// right with addAction().
class SheetHeader : public QWidget {
    Q_OBJECT
public:
    enum class Leading { none, back, close };

    explicit SheetHeader(
        const QString& title, Leading leading = Leading::none, bool close = true, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void addAction(IconButton* button);

    QSize sizeHint() const override;

Q_SIGNALS:
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    Label* title_;
    IconButton* back_ = nullptr;
    IconButton* close_ = nullptr;
    QList<IconButton*> actions_;
};

} // namespace ui
