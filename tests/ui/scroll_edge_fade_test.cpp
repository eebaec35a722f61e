/*
 * Checks that a scroll area fades an edge while content continues beyond it. makeArea() builds an
 * area with a chosen height and amount of text, and the tests move its scrollbar and read the fade
 * bands or look for sharply cut lines. The returned area belongs to a surface widget, so a test
 * frees the whole set by deleting the area's parent.
 */
#include "kit_fixture.h"
#include "support/qt_helpers.h"
#include "support/scroll_edge_cut.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/scroll_edge_fade.h"

#include <QFileInfo>
#include <QGraphicsEffect>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

class ScrollEdgeFadeTest : public KitTest {
protected:
    // A sheet-like area 360 px wide holding `paragraphs` wrapped paragraphs, on the surface.
    ui::ScrollArea* makeArea(int height, int paragraphs)
    {
        auto* surface = new QWidget(page);
        surface->setAutoFillBackground(true);
        surface->setBackgroundRole(QPalette::Base);
        surface->setGeometry(40, 40, 380, height);
        auto* column = new QVBoxLayout(surface);
        // Without margins the scroll area fills the surface, so its edges are the ones the text is
        // cut at.
        column->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget;
        auto* body = new QVBoxLayout(content);
        body->setSpacing(10);
        for (int i = 0; i < paragraphs; ++i)
            body->addWidget(
                new ui::Label(QStringLiteral("第 %1 段：覆盖会删除另一端的部分对话，操作不可撤销。"
                                             "不确定的话选「智能合并」或「不同步」。")
                                  .arg(i + 1),
                    ui::TextStyle::bodySmall));
        auto* scroll = new ui::ScrollArea;
        scroll->setWidget(content);
        // Adding the area to the layout makes the surface its parent, which is why the tests
        // delete parentWidget() and not the area alone.
        column->addWidget(scroll);
        surface->show();
        // The layout has to run before the scrollbar has its range; a caller that set a position
        // earlier would have it clamped to the old range.
        QCoreApplication::processEvents();
        return scroll;
    }
};

// An edge fades exactly while there is more to scroll to beyond it; content that fits has no
// fade and no effect on its viewport at all.
TEST_F(ScrollEdgeFadeTest, AnEdgeFadesWhileThereIsMoreBeyondIt)
{
    struct Case {
        const char* name;
        int paragraphs;
        int position; // -1: top, 0: middle, 1: end
        bool top;
        bool bottom;
    };
    const Case cases[] = {
        { "fits", 2, -1, false, false },
        { "at the top", 12, -1, false, true },
        { "in the middle", 12, 0, true, true },
        { "at the end", 12, 1, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::ScrollArea* scroll = makeArea(240, c.paragraphs);
        QScrollBar* bar = scroll->verticalScrollBar();
        // Negative picks the top, positive the end and zero half of the range. In the "fits" case
        // there is nothing to scroll, so the position makes no difference.
        bar->setValue(c.position < 0 ? bar->minimum() : c.position > 0 ? bar->maximum() : bar->maximum() / 2);
        const ui::ScrollEdgeFade* fade = scroll->edgeFade();
        EXPECT_EQ(!fade->topBand().isEmpty(), c.top);
        EXPECT_EQ(!fade->bottomBand().isEmpty(), c.bottom);
        // The band must reach the last row of the viewport, or a strip below it would stay sharp.
        if (c.bottom)
            EXPECT_EQ(fade->bottomBand().bottom(), scroll->viewport()->rect().bottom());
        // The effect exists only while at least one edge fades.
        EXPECT_EQ(scroll->viewport()->graphicsEffect() != nullptr, c.top || c.bottom);
        // Deletes the surface with everything on it, so the next case does not lie over this one.
        delete scroll->parentWidget();
    }
}

// However far the area is scrolled, a line the viewport's edge cuts lies in a faded band.
TEST_F(ScrollEdgeFadeTest, NoLineIsCutSharplyAtAnyScrollPosition)
{
    // Different heights put the lower edge at different places within a line of text.
    for (const int height : { 90, 180, 241 }) {
        SCOPED_TRACE(height);
        ui::ScrollArea* scroll = makeArea(height, 10);
        QScrollBar* bar = scroll->verticalScrollBar();
        // Without a scroll range the loop below would check position 0 alone and prove little.
        ASSERT_GT(bar->maximum(), 0);
        // Steps of 7 px move the text by varying parts of a line, so both edges cut lines at many
        // different heights.
        for (int value = 0; value <= bar->maximum(); value += 7) {
            bar->setValue(value);
            // Compares the joined text with an empty string, so a failure prints the lines that
            // were cut.
            ASSERT_EQ(linesCutByScrollEdges(scroll).join(QLatin1Char('\n')).toStdString(), "")
                << "at " << value;
        }
        if (height == 180) {
            // Leaves the exact middle by 5 px for the pictures, which are taken at one height in
            // both palettes.
            bar->setValue(bar->maximum() / 2 + 5);
            for (const bool dark : { false, true }) {
                applyPalette(dark ? AppPalette::dark() : AppPalette::light());
                EXPECT_TRUE(QFileInfo::exists(grabToPng(
                    scroll->parentWidget(), dark ? "scroll_edge_fade_dark" : "scroll_edge_fade_light")));
            }
            // The palette outlives this block, so the light one is put back for the remaining
            // height.
            applyPalette(AppPalette::light());
        }
        delete scroll->parentWidget();
    }
}

} // namespace
