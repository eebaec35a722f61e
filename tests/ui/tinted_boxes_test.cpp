/*
 * Renders the kit's tinted boxes in both palettes and measures the pixels of the result. The boxes
 * are stacked on one page; for each palette the window is grabbed once, and the fill and the text
 * contrast of each box are read from that single image.
 */
#include "kit_fixture.h"
#include "support/contrast.h"
#include "support/qt_helpers.h"
#include "ui/card.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/status_box.h"
#include "ui/warning_strip.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

class TintedBoxesTest : public KitTest { };

// Every tinted box of the kit takes its colours from the palette: in the dark palette none of
// them is a light patch, and in both the text inside stands out at least 4.5 : 1.
TEST_F(TintedBoxesTest, FollowThePaletteAndKeepTheirTextReadable)
{
    page->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // The two lists run in parallel: texts[i] is the label inside boxes[i], and the loop at the
    // end relies on it.
    QList<QWidget*> boxes;
    QList<ui::Label*> texts;

    auto* strip
        = new ui::WarningStrip(ui::Icon::keyOff, QStringLiteral("尚未配置 DeepSeek API Key，消息无法发送"));
    strip->setAction(QStringLiteral("去设置"));
    boxes << strip;
    // The strip is searched for its label, since the test does not create that label itself.
    texts << strip->findChild<ui::Label*>();

    struct Tone {
        ui::Card::Tone tone;
        ui::ColorRole text;
    };
    // Each tone is paired with the text colour it is meant to carry, because the card does not
    // choose the colour of a label put into it.
    for (const Tone& t : { Tone { ui::Card::Tone::warning, ui::ColorRole::warningText },
             Tone { ui::Card::Tone::danger, ui::ColorRole::danger },
             Tone { ui::Card::Tone::soft, ui::ColorRole::textPrimary } }) {
        auto* card = new ui::Card;
        card->setTone(t.tone);
        auto* label = new ui::Label(
            QStringLiteral("命中的内容不会被自动整理进记忆点"), ui::TextStyle::bodySmall, t.text);
        card->column()->addWidget(label);
        boxes << card;
        texts << label;
    }
    auto* failed = new ui::StatusBox;
    failed->setStatus(QStringLiteral("连接失败（HTTP 403）：Access Denied."), ui::StatusBox::State::failed);
    boxes << failed;
    texts << failed->label();
    for (QWidget* box : std::as_const(boxes))
        column->addWidget(box);
    column->addStretch(1);

    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        applyPalette(dark ? AppPalette::dark() : AppPalette::light());
        // Lets the new palette and the layout take effect before the window is grabbed.
        QCoreApplication::processEvents();
        const QImage shot = root->grab().toImage();
        grabToPng(root.get(),
            dark ? QStringLiteral("kit_tinted_boxes_dark") : QStringLiteral("kit_tinted_boxes_light"));
        for (int i = 0; i < boxes.size(); ++i) {
            SCOPED_TRACE(i);
            QWidget* box = boxes.at(i);
            // Samples 4 px in from the left edge at half height, which is past the border and
            // before the text, in window coordinates to match the grab.
            const QPoint inside = box->mapTo(root.get(), QPoint(4, box->height() / 2));
            const double fill = luminance(shot.pixel(inside));
            // A light fill is normal in the light palette, so the limit applies to the dark one
            // alone.
            if (dark)
                EXPECT_LT(fill, 0.1) << "a light patch in the dark window";
            ui::Label* text = texts.at(i);
            // The label's own rectangle in window coordinates, so the contrast is measured against
            // the fill right behind the text.
            const QRect area(text->mapTo(root.get(), QPoint()), text->size());
            // 4.5 is the minimum contrast that WCAG level AA asks of normal-size text.
            EXPECT_GE(contrastIn(shot, area), 4.5);
        }
    }
}

} // namespace
