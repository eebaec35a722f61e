/*
 * Builds a page out of a header, a divider and the caller's content in one opaque panel that
 * covers the whole layer. The static functions construct the layer and open it at once, differing
 * only in the header's leading button. Each reveal step calls layoutPanel again, which slides the
 * panel.
 */
#include "ui/page_layer.h"

#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/sheet_header.h"

#include <QPainter>
#include <QVBoxLayout>

namespace ui {

namespace {

// With the dim turned off, this fill is what hides the view below.
class PagePanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), color(ColorRole::background));
    }
};

} // namespace

PageLayer::PageLayer(QWidget* context, const QString& title, QWidget* content, bool dialog)
    : ModalLayer(context)
    , header_(
          new SheetHeader(title, dialog ? SheetHeader::Leading::close : SheetHeader::Leading::back, false))
    , content_(content)
{
    setObjectName(QStringLiteral("PageLayer"));
    setDimmed(false);
    // Escape closes, a barrier click doesn't.
    setDismissible(true, false);
    auto* panel = new PagePanel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(new Divider);
    // The stretch gives the content all height left by header and divider.
    column->addWidget(content, 1);
    connect(header_, &SheetHeader::closeRequested, this, [this] { finish(Rejected); });
    setPanel(panel);
}

PageLayer* PageLayer::push(QWidget* context, const QString& title, QWidget* content)
{
    auto* page = new PageLayer(context, title, content, false);
    page->open();
    return page;
}

PageLayer* PageLayer::pushDialog(QWidget* context, const QString& title, QWidget* content)
{
    auto* page = new PageLayer(context, title, content, true);
    page->open();
    return page;
}

void PageLayer::layoutPanel()
{
    // With a width of 800, the offset goes from 200 at reveal 0 through 100 at 0.5 to 0.
    if (QWidget* p = panel()) {
        // Slides in from the right edge as it is revealed.
        const int offset = int((1.0 - reveal()) * width() * 0.25);
        p->setGeometry(offset, 0, width(), height());
    }
}

} // namespace ui
