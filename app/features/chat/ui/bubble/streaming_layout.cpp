/*
 * Lays out and paints the bubble of a reply in progress. The setters record new content and mark
 * the layout dirty; layout() then stacks header, reasoning and answer from top to bottom and
 * stores their rectangles, which paint() only reads. So layout() must run after a change and
 * before painting. The answer is held as one text block per line of text, which lets untouched
 * blocks keep their line breaks as the reply grows.
 */
#include "features/chat/ui/bubble/streaming_layout.h"

#include "core/files/font_service.h"
#include "features/chat/ui/bubble/bubble_layout.h"
#include "features/chat/ui/bubble/speaker_avatar.h"
#include "theme/active_theme.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"

#include <QApplication>
#include <QPainter>

#include <cmath>

namespace {

constexpr qreal kPadX = 12;
constexpr qreal kPadY = 10;
// The header line of the stored bubble: a 22-px avatar, 6 px to the name, 6 px below.
constexpr qreal kHeader = 22;
constexpr qreal kHeaderGap = 6;

// The chosen family goes first and the theme's families follow, so characters it lacks can still
// be drawn. Without a family the application font is kept.
QFont streamFont(qreal px, const std::optional<QString>& family)
{
    QFont font = QApplication::font();
    if (family && !family->isEmpty()) {
        QStringList families { FontService::resolveFamily(*family) };
        families << AppTheme::fontFamilies(ActiveTheme::uiFontFamily());
        font.setFamilies(families);
    }
    font.setPixelSize(int(std::lround(px)));
    return font;
}

} // namespace

// At 11 px and line height 1.5 a preview line takes 17 px (16.5 rounded up), so four lines limit
// the preview to 68 px.
StreamingLayout::StreamingLayout()
    : preview_({}, streamFont(11, std::nullopt), 1.5, 4)
    , bodyFont_(streamFont(14, std::nullopt))
{
}

QString StreamingLayout::previewTail(const QString& thinkingPreview)
{
    if (thinkingPreview.size() <= 300)
        return thinkingPreview;
    // For 1000 characters the tail starts at 700; stepping over a low surrogate leaves 299 code
    // units after the ellipsis.
    qsizetype from = thinkingPreview.size() - 300;
    // Never start on the second half of a surrogate pair.
    if (thinkingPreview.at(from).isLowSurrogate())
        ++from;
    return QStringLiteral("…") + thinkingPreview.mid(from);
}

void StreamingLayout::setContent(
    const QString& thinkingPreview, const QString& answer, const std::optional<QString>& fontFamily)
{
    if (thinkingPreview == thinking_ && answer == answer_ && fontFamily == family_)
        return;
    // A TextBlock keeps the font it was built with, so a new family needs new blocks. Emptying the
    // paragraphs makes layout() create them again with the new body font.
    if (fontFamily != family_) {
        preview_ = TextBlock({}, streamFont(11, fontFamily), 1.5, 4);
        bodyFont_ = streamFont(14, fontFamily);
        paragraphs_.clear();
    }
    thinking_ = thinkingPreview;
    answer_ = answer;
    family_ = fontFamily;
    dirty_ = true;
}

// The label block is built only here, so a changed name reaches the screen only through this call.
// An unchanged header returns early and keeps the cached layout.
void StreamingLayout::setHeader(std::optional<SpeakerHeader> header)
{
    if (header == header_)
        return;
    header_ = std::move(header);
    if (header_) {
        QFont font = QApplication::font();
        font.setPixelSize(11);
        font.setWeight(QFont::DemiBold);
        label_ = TextBlock(header_->label, font, 1.2, 1);
    }
    dirty_ = true;
}

// Returns the height of the whole row, margins included. Positions are first worked out from the
// bubble's own corner and moved into row coordinates at the end, once the bubble's height is
// known.
qreal StreamingLayout::layout(qreal width)
{
    if (!dirty_ && width == width_)
        return height_;
    dirty_ = false;
    width_ = width;
    // A very narrow row still gets an 80-px bubble, which leaves 56 px for the content after the
    // padding, so no width below turns negative.
    const qreal item = std::max<qreal>(width - 2 * BubbleLayout::kRowMarginX, 80);
    const qreal bubbleWidth = std::min(kMaxWidth, item);
    const qreal contentWidth = bubbleWidth - 2 * kPadX;
    qreal y = kPadY;
    // Cleared on each pass, because paint() takes a null title rectangle to mean there is no
    // reasoning to draw.
    thinkingTitle_ = previewRect_ = headerRect_ = QRectF();
    if (header_) {
        headerRect_ = QRectF(kPadX, y, contentWidth, kHeader);
        label_.layout(contentWidth - kHeader - 6);
        y += kHeader + kHeaderGap;
    }
    // -1 stands for no divider and is left out of the shift below.
    dividerY_ = -1;
    if (!thinking_.isEmpty()) {
        thinkingTitle_ = QRectF(kPadX, y, contentWidth, 18);
        y += 18 + 2;
        preview_.setText(previewTail(thinking_));
        const qreal h = preview_.layout(contentWidth);
        previewRect_ = QRectF(kPadX, y, contentWidth, h);
        y += h + 8;
        dividerY_ = y;
        y += 1 + 8;
    }
    // split() returns at least one part, so there is always a last paragraph for the cursor. "a\n"
    // gives two parts, the second empty but one line high, which puts the cursor on the new line.
    const QStringList parts
        = (answer_.isEmpty() ? QStringLiteral("正在生成…") : answer_).split(QLatin1Char('\n'));
    // Blocks are reused by index, and the list is cut or extended at its end only, so earlier
    // paragraphs keep their layout when text is appended.
    if (paragraphs_.size() > std::size_t(parts.size()))
        paragraphs_.resize(parts.size());
    while (paragraphs_.size() < std::size_t(parts.size()))
        paragraphs_.emplace_back(QString(), bodyFont_, 1.5);
    paragraphTops_.assign(parts.size(), 0);
    qreal h = 0;
    for (int i = 0; i < parts.size(); ++i) {
        // Unchanged paragraphs keep their layout at this width.
        paragraphs_[i].setText(parts[i]);
        paragraphTops_[i] = h;
        // Room for the cursor at the end of the last line.
        h += paragraphs_[i].layout(contentWidth - 6);
    }
    bodyRect_ = QRectF(kPadX, y, contentWidth, h);
    // endPoint() is relative to its own paragraph, so that paragraph's top is added to get a
    // position within the body.
    const QPointF end = paragraphs_.back().endPoint() + QPointF(0, paragraphTops_.back());
    // The gap of 2 px and the width of 2 px fit in the 6 px held back from the wrap width, so a
    // full last line does not push the cursor out of the content.
    cursor_ = QRectF(bodyRect_.left() + end.x() + 2, bodyRect_.top() + end.y() + 2, 2, 16);
    y += h + kPadY;
    bubble_ = QRectF(BubbleLayout::kRowMarginX, BubbleLayout::kRowMarginY, bubbleWidth, y);
    // Each rectangle must be moved exactly once; paint() relies on all of them sharing row
    // coordinates. The paragraph tops stay relative to the body and need no shift.
    const QPointF shift = bubble_.topLeft();
    thinkingTitle_.translate(shift);
    if (header_)
        headerRect_.translate(shift);
    previewRect_.translate(shift);
    bodyRect_.translate(shift);
    cursor_.translate(shift);
    if (dividerY_ >= 0)
        dividerY_ += shift.y();
    height_ = std::ceil(y + 2 * BubbleLayout::kRowMarginY);
    return height_;
}

// Draws from the stored geometry without laying anything out. After the translation the painter
// works in row coordinates, the same as `clip`.
void StreamingLayout::paint(QPainter* p, QPointF origin, qreal cursorOpacity, const QRectF& clip) const
{
    p->save();
    p->translate(origin);
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(ui::withAlpha(AppColors::primary(), 0.4), 1));
    p->setBrush(AppColors::surface());
    p->drawRoundedRect(bubble_.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    if (header_) {
        const QRectF avatar(headerRect_.left(), headerRect_.top(), kHeader, kHeader);
        // Passing false for isUser gives the AI's look when there is no picture.
        SpeakerAvatar::paint(p, avatar, *header_, false, false);
        label_.paint(p, QPointF(avatar.right() + 6, headerRect_.top() + (kHeader - label_.height()) / 2),
            AppColors::primary());
    }
    if (!thinkingTitle_.isNull()) {
        ui::paintIcon(*p, ui::Icon::thinking,
            QRectF(thinkingTitle_.left(), thinkingTitle_.center().y() - 6.5, 13, 13), AppColors::primary());
        QFont title = QApplication::font();
        title.setPixelSize(11);
        p->setFont(title);
        p->setPen(AppColors::primary());
        // The 19 px are the 13-px icon and a 6-px gap.
        p->drawText(thinkingTitle_.adjusted(19, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
            QStringLiteral("深度思考中…"));
        preview_.paint(p, previewRect_.topLeft(), AppColors::textSecondary());
        p->setPen(QPen(AppColors::outline(), 1));
        p->drawLine(QPointF(bubble_.left() + kPadX, dividerY_ + 0.5),
            QPointF(bubble_.right() - kPadX, dividerY_ + 0.5));
    }
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
        const qreal top = bodyRect_.top() + paragraphTops_[i];
        // Only paragraphs wholly above or below the exposed area are skipped, which keeps a long
        // answer cheap when just the cursor blinks.
        if (!clip.isEmpty() && (top > clip.bottom() || top + paragraphs_[i].height() < clip.top()))
            continue;
        paragraphs_[i].paint(p, QPointF(bodyRect_.left(), top), AppColors::textPrimary());
    }
    if (cursorOpacity > 0)
        p->fillRect(cursor_, ui::withAlpha(AppColors::primary(), cursorOpacity));
    p->restore();
}
