#include "kit_fixture.h"
#include "ui/picture_view.h"

#include <QScrollBar>

namespace {

class PictureViewTest : public KitTest { };

// A screenshot fills the width it is given, but never shrinks below a readable width: a
// narrower pane scrolls it sideways, and it never grows past the size it was drawn at.
TEST_F(PictureViewTest, KeepsAReadableWidthAndScrollsInANarrowPane)
{
    QPixmap pixmap(800, 500);
    pixmap.fill(Qt::gray);
    auto* view = new ui::PictureView(pixmap, 360, page);
    struct Case {
        int pane;
        int shown;
        bool scrolls;
    };
    for (const Case& c : { Case { 220, 360, true }, Case { 600, 600, false }, Case { 1000, 800, false } }) {
        SCOPED_TRACE(c.pane);
        view->setGeometry(0, 0, c.pane, view->heightForWidth(c.pane));
        view->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(view->shownWidth(c.pane), c.shown);
        EXPECT_EQ(view->widget()->width(), c.shown);
        EXPECT_EQ(view->widget()->height(), c.shown * 500 / 800) << "the proportions stay";
        EXPECT_EQ(view->horizontalScrollBar()->maximum() > 0, c.scrolls);
        EXPECT_LE(view->minimumSizeHint().width(), c.pane) << "the picture never widens its pane";
    }
    // A small picture keeps its own width.
    auto* small = new ui::PictureView(QPixmap(120, 80), 360, page);
    EXPECT_EQ(small->shownWidth(60), 120);
    EXPECT_EQ(small->shownWidth(400), 120);
}

} // namespace
