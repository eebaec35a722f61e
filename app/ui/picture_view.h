#pragma once

#include <QPixmap>
#include <QScrollArea>

namespace ui {

// A picture (a tutorial's screenshot) across the width it is given, keeping its proportions:
// never wider than drawn, and never narrower than it can be read (`readable` px, or its own
// width when smaller). In a narrower pane it stays at that width and scrolls sideways.
//   column->addWidget(new ui::PictureView(pixmap));
class PictureView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kReadableWidth = 360;

    explicit PictureView(QPixmap pixmap, int readable = kReadableWidth, QWidget* parent = nullptr);

    // The width the picture is drawn at inside `width`.
    int shownWidth(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize natural() const;

    QPixmap pixmap_;
    int readable_;
    QWidget* picture_;
};

} // namespace ui
