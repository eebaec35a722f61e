/*
 * Computes the geometry of a chat row for a given width, then paints and hit-tests from the stored
 * rectangles. The constructor derives content and header once; layout() builds the text objects,
 * stacks the parts in bubble coordinates and shifts them into row coordinates. paint() and
 * hitTest() read only that result, so layout() must have run for the width in use. Text can be
 * released while rectangles and heights stay, and the palette seen at layout decides whether they
 * still hold.
 */
#include "features/chat/ui/bubble/bubble_layout.h"

#include "core/files/font_service.h"
#include "features/chat/ui/bubble/image_cache.h"
#include "features/chat/ui/bubble/speaker_avatar.h"
#include "theme/active_theme.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "ui/app_icon.h"
#include "ui/color_role.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr qreal kPadX = 12;
constexpr qreal kPadY = 10;
constexpr qreal kRadius = 14;
constexpr qreal kHeader = 22;
constexpr qreal kHeaderGap = 6;
constexpr qreal kThinkingTitle = 30;
constexpr qreal kThumb = 84;
constexpr qreal kChipHeight = 30;
constexpr qreal kChipMaxWidth = 180;
constexpr qreal kFooter = 24;
constexpr qreal kAction = 24;
constexpr qreal kMark = 22;
constexpr qreal kMinContent = 120;

QFont pixelFont(qreal px, int weight = QFont::Normal, const QStringList& families = {})
{
    QFont font = QApplication::font();
    if (!families.isEmpty())
        font.setFamilies(families);
    // setPixelSize() takes whole pixels, so a fractional size is rounded to the nearest one.
    font.setPixelSize(int(std::lround(px)));
    font.setWeight(QFont::Weight(weight));
    return font;
}

QColor alpha(QColor c, qreal a)
{
    return ui::withAlpha(c, a);
}

QString fileLabel(const MessageAttachment& a)
{
    const QString name = a.fileName().value_or(QString());
    return name.isEmpty() ? QStringLiteral("附件") : name;
}

} // namespace

// content_ and header_ are built from message_ and options_, so those two must stay declared
// before them in the class. Attachments are split but keep their order within each list: the
// position in images_ or files_ is also the index into imageRects_ or fileRects_ and the index a
// hit reports.
BubbleLayout::BubbleLayout(ChatMessage message, BubbleOptions options)
    : message_(std::move(message))
    , options_(std::move(options))
    , content_(BubbleContent::of(message_))
    , header_(SpeakerHeader::of(
          message_, options_.isGroup, options_.memberIds, options_.memberTitles, options_.profile))
{
    for (const MessageAttachment& a : message_.attachments())
        (a.isImage() ? images_ : files_) << a;
}

BubbleLayout::~BubbleLayout() = default;

bool BubbleLayout::isStale() const
{
    // laidWidth_ is -1 until the first layout(), so a row that was never laid out is not stale.
    // Releasing the text does not reset it.
    return laidWidth_ >= 0 && ActiveTheme::palette() != palette_;
}

QList<MessageAttachment> BubbleLayout::images() const
{
    return images_;
}

QList<MessageAttachment> BubbleLayout::files() const
{
    return files_;
}

QStringList BubbleLayout::bodyFamilies() const
{
    // An empty list makes pixelFont() keep the application font. Otherwise the chosen family comes
    // first and the interface families follow as fallbacks for glyphs it lacks.
    if (!options_.fontFamily || options_.fontFamily->isEmpty())
        return {};
    QStringList families { FontService::resolveFamily(*options_.fontFamily) };
    families << AppTheme::fontFamilies(ActiveTheme::uiFontFamily());
    return families;
}

QColor BubbleLayout::textColor() const
{
    // Being pinned outranks the role, here and in the three colour getters below: a pinned user
    // message has the anchor fill, not the primary one that white text is meant for.
    if (message_.pinned())
        return AppColors::anchorText();
    return isUser() ? QColor(Qt::white) : AppColors::textPrimary();
}

QColor BubbleLayout::secondaryColor() const
{
    if (message_.pinned())
        return alpha(AppColors::anchorText(), 0.75);
    return isUser() ? alpha(Qt::white, 0.7) : AppColors::textSecondary();
}

QColor BubbleLayout::actionColor() const
{
    if (message_.pinned())
        return AppColors::anchorAccent();
    return isUser() ? alpha(Qt::white, 0.7) : AppColors::textSecondary();
}

QColor BubbleLayout::labelColor() const
{
    if (message_.pinned())
        return AppColors::anchorAccent();
    return isUser() ? alpha(Qt::white, 0.92) : AppColors::primary();
}

// Takes the cheapest way to a height: the current layout, the last height, a remembered one, and
// only then a full layout whose text is dropped again. A remembered height leaves height_ and the
// rectangles as they were for laidWidth_, so call layout(width) before painting or hit-testing at
// this width. Unused slots have width -1 and match no real list width.
qreal BubbleLayout::measure(qreal width)
{
    if (holdsText_)
        return layout(width);
    // A palette change lays everything out anew, as layout() does.
    if (laidWidth_ >= 0 && ActiveTheme::palette() == palette_) {
        if (width == laidWidth_)
            return height_;
        for (const WidthHeight& known : heights_) {
            if (known.width == width)
                return known.height;
        }
    }
    const qreal height = layout(width);
    releaseText();
    return height;
}

void BubbleLayout::releaseText()
{
    if (!holdsText_)
        return;
    // The rectangles stay filled while the text goes. paint() indexes the citation blocks by
    // citationRows_, so layout() has to run again before the row is painted.
    holdsText_ = false;
    markdown_.reset();
    thinkingDoc_.reset();
    plain_ = TextBlock();
    label_ = TextBlock();
    // Swapping with an empty vector gives the storage back as well; clear() would keep the
    // capacity.
    std::vector<TextBlock>().swap(citationTitles_);
    std::vector<TextBlock>().swap(citationSnippets_);
}

qreal BubbleLayout::layout(qreal width)
{
    // All three conditions are needed: after releaseText() the width and palette may still match,
    // but there is no text to paint.
    if (holdsText_ && width == laidWidth_ && ActiveTheme::palette() == palette_)
        return height_;
    // Must happen before palette_ is updated. measure() compares only palette_ with the active
    // palette, so heights from the old one would afterwards pass as current.
    if (ActiveTheme::palette() != palette_)
        heights_.fill({});
    holdsText_ = true;
    palette_ = ActiveTheme::palette();
    laidWidth_ = width;
    // For a list 400 wide: item is 400 - 32 = 368, maxBubble is floor(316.48) = 316 and maxContent
    // is 316 - 24 = 292. The lower bound of 80 keeps the sizes positive when the list is very
    // narrow or still has no width.
    const qreal item = std::max<qreal>(width - 2 * kRowMarginX, 80);
    const qreal maxBubble = std::floor(item * 0.86);
    const qreal maxContent = std::max<qreal>(maxBubble - 2 * kPadX, 40);

    // What each part needs when nothing wraps, to shrink the bubble to its content.
    label_ = TextBlock(header_.label, pixelFont(11, QFont::DemiBold), 1.2, 1);
    // From here on want only grows: each part raises it to its own unwrapped width, and the cap at
    // maxContent comes last. The header needs the avatar square, a gap of 6 and the label.
    qreal want = std::max(kMinContent, kHeader + 6 + label_.naturalWidth());

    const bool hasThinking = !content_.reasoning.isEmpty();
    if (hasThinking)
        want = std::max<qreal>(want, 200);
    if (!images_.isEmpty())
        want = std::max(want, images_.size() * (kThumb + 8) - 8);
    if (!files_.isEmpty())
        want = std::max(want, kChipMaxWidth);

    MarkdownStyle style = MarkdownStyle::body();
    style.fontFamilies = bodyFamilies();
    if (content_.markdown) {
        style.color = textColor();
        // The document does not depend on the width, so a resize only lays it out again. It is
        // rebuilt after a release, when stale or when the style differs, since the text colour is
        // part of the style.
        if (!markdown_ || markdown_->isStale() || !(markdown_->baseStyle() == style))
            markdown_ = std::make_unique<MarkdownDocument>(content_.body, style);
        if (!markdown_->isEmpty())
            want = std::max(want, markdown_->idealWidth(maxContent));
    } else {
        plain_ = TextBlock(content_.body, pixelFont(14, QFont::Normal, style.fontFamilies), 1.5);
        // The block has just been replaced, so the selection is put back from the stored offsets;
        // otherwise each new layout would lose it.
        plain_.setSelection(selFrom_, selTo_);
        want = std::max(want, plain_.naturalWidth());
    }
    citationTitles_.clear();
    citationSnippets_.clear();
    // Each citation adds exactly one title and one snippet, even an empty snippet, so index i
    // means the same citation in both vectors, in citationRows_ and in content_.citations. A
    // missing title falls back to the URL, and only entries with a URL are underlined.
    for (const AiCitation& c : content_.citations) {
        const QString title = c.title.isEmpty() ? c.url : c.title;
        QFont titleFont = pixelFont(11);
        titleFont.setUnderline(!c.url.isEmpty());
        citationTitles_.emplace_back(title, titleFont, 1.4, 1);
        citationSnippets_.emplace_back(c.snippet.value_or(QString()), pixelFont(10), 1.4, 2);
        want = std::max(want, 24 + citationTitles_.back().naturalWidth());
    }
    // Copy, remove and anchor are always there. This count must agree with the kinds list built
    // for the footer below, or the buttons would run into the 80 px kept for the time. With both
    // optional actions the footer needs 80 + 5 * 24 = 200.
    const int actionCount = 3 + (options_.canRecall ? 1 : 0) + (options_.canReport ? 1 : 0);
    want = std::max(want, 80 + actionCount * kAction);
    // Rounding up keeps a fractional text width from ending up slightly too narrow and wrapping a
    // line that fits.
    const qreal contentWidth = std::min(std::ceil(want), maxContent);
    const qreal bubbleWidth = contentWidth + 2 * kPadX;

    // Top to bottom, in bubble coordinates first.
    qreal y = kPadY;
    headerRect_ = QRectF(kPadX, y, contentWidth, kHeader);
    label_.layout(contentWidth - kHeader - 6);
    y += kHeader + kHeaderGap;

    // Null rectangles mean the block is absent: paint() skips it and hitTest() cannot match it.
    // They are reset because the object is laid out repeatedly.
    thinking_ = thinkingTitle_ = QRectF();
    if (hasThinking) {
        qreal h = kThinkingTitle;
        // The reasoning is parsed only when expanded. Its text has 10 px free on each side and 10
        // below, while thinkingTitle_ keeps its fixed height, so only the title line toggles the
        // block.
        if (options_.thinkingExpanded) {
            MarkdownStyle small;
            small.fontSize = 12;
            small.height = 1.5;
            small.color = AppColors::textSecondary();
            small.fontFamilies = {};
            if (!thinkingDoc_ || thinkingDoc_->isStale())
                thinkingDoc_ = std::make_unique<MarkdownDocument>(content_.reasoning, small);
            h += thinkingDoc_->layout(contentWidth - 20) + 10;
        }
        thinking_ = QRectF(kPadX, y, contentWidth, h);
        thinkingTitle_ = QRectF(kPadX, y, contentWidth, kThinkingTitle);
        y += h + 10;
    }

    imageRects_.clear();
    fileRects_.clear();
    // Images come first in one row, then one chip per line with 6 px before it, except for a first
    // chip without images above. Two images and two files take 84 + 36 + 36 + 8 = 164.
    if (!message_.attachments().isEmpty()) {
        if (!images_.isEmpty()) {
            qreal x = kPadX;
            for (int i = 0; i < images_.size(); ++i) {
                imageRects_.emplace_back(x, y, kThumb, kThumb);
                x += kThumb + 8;
            }
            y += kThumb;
        }
        const QFontMetricsF chipFm(pixelFont(12));
        for (int i = 0; i < files_.size(); ++i) {
            if (i > 0 || !images_.isEmpty())
                y += 6;
            // Padding 10, icon 18, gap 6, the name, padding 10. paint() relies on the same sum:
            // its text starts at 34 and is 44 narrower than the chip, so a change here has to be
            // made there too.
            const qreal w
                = std::min(kChipMaxWidth, 10 + 18 + 6 + chipFm.horizontalAdvance(fileLabel(files_[i])) + 10);
            fileRects_.emplace_back(kPadX, y, std::min(w, contentWidth), kChipHeight);
            y += kChipHeight;
        }
        y += 8;
    }

    qreal bodyHeight = 0;
    if (content_.markdown) {
        if (!markdown_->isEmpty())
            bodyHeight = markdown_->layout(contentWidth);
        // Read once and kept, because content_ does not change after construction. bodyText() can
        // then answer without the document.
        if (!markdownText_)
            markdownText_ = markdown_->visibleText();
    } else {
        bodyHeight = plain_.layout(contentWidth);
    }
    body_ = QRectF(kPadX, y, contentWidth, bodyHeight);
    y += bodyHeight;

    citationRows_.clear();
    citationsTop_ = QRectF();
    if (!content_.citations.isEmpty()) {
        y += 8;
        // The heading holds a 1 px rule, a gap of 6 and a text line of 16; paint() uses the same
        // offsets.
        citationsTop_ = QRectF(kPadX, y, contentWidth, 1 + 6 + 16);
        y += 1 + 6 + 16 + 4;
        // Text is 26 narrower than the row to leave room for the number chip. A blank snippet adds
        // no height, and paint() applies the same test. The gap of 6 after the last row is taken
        // back below the loop.
        for (std::size_t i = 0; i < citationTitles_.size(); ++i) {
            const qreal top = y;
            y += citationTitles_[i].layout(contentWidth - 26);
            if (!citationSnippets_[i].text().trimmed().isEmpty())
                y += citationSnippets_[i].layout(contentWidth - 26);
            citationRows_.emplace_back(kPadX, top, contentWidth, y - top);
            y += 6;
        }
        y -= 6;
    }

    y += 6;
    footer_ = QRectF(kPadX, y, contentWidth, kFooter);
    actions_.clear();
    std::vector<BubbleHit::Kind> kinds { BubbleHit::Kind::copy };
    if (options_.canRecall)
        kinds.push_back(BubbleHit::Kind::recall);
    kinds.push_back(BubbleHit::Kind::remove);
    kinds.push_back(BubbleHit::Kind::anchor);
    if (options_.canReport)
        kinds.push_back(BubbleHit::Kind::report);
    // Buttons are aligned to the right edge. With a content width of 200 and three actions, ax
    // starts at 12 + 200 - 72 = 140 and the last button ends at 212, where the content ends.
    qreal ax = kPadX + contentWidth - kinds.size() * kAction;
    for (BubbleHit::Kind k : kinds) {
        actions_.push_back({ k, QRectF(ax, y, kAction, kFooter) });
        ax += kAction;
    }
    // y has now passed the bottom padding, so it equals the bubble's height.
    y += kFooter + kPadY;

    // Place the bubble in the row: right for the user, left for everyone else.
    const qreal left = isUser() ? width - kRowMarginX - bubbleWidth : kRowMarginX;
    const QPointF shift(left, kRowMarginY);
    bubble_ = QRectF(shift, QSizeF(bubbleWidth, y));
    // Turns bubble coordinates into row coordinates. Every stored rectangle must pass through here
    // exactly once; one left out would be painted and hit off by the row margins and, for the
    // user, by the whole left offset.
    auto move = [&](QRectF& r) {
        if (!r.isNull())
            r.translate(shift);
    };
    move(headerRect_);
    move(thinking_);
    move(thinkingTitle_);
    for (QRectF& r : imageRects_)
        move(r);
    for (QRectF& r : fileRects_)
        move(r);
    move(body_);
    move(citationsTop_);
    for (QRectF& r : citationRows_)
        move(r);
    move(footer_);
    for (Action& a : actions_)
        move(a.rect);
    // The selection mark reaches 6 px beyond the bubble's lower corner away from the edge.
    selectMark_ = isUser() ? QRectF(bubble_.left() - 6, bubble_.bottom() - kMark + 6, kMark, kMark)
                           : QRectF(bubble_.right() + 6 - kMark, bubble_.bottom() - kMark + 6, kMark, kMark);
    height_ = std::ceil(bubble_.height() + 2 * kRowMarginY);
    // heights_ is a ring of four: nextHeight_ runs 0, 1, 2, 3, 0, so the oldest entry is
    // overwritten first.
    heights_[size_t(nextHeight_)] = { width, height_ };
    nextHeight_ = (nextHeight_ + 1) % int(heights_.size());
    return height_;
}

// Draws from back to front using the rectangles of the last layout(). Most colours are read from
// the theme here, but Markdown documents carry the colour they were built with, so after a palette
// change the row needs layout() first.
void BubbleLayout::paint(QPainter* p, QPointF origin, const QDateTime& now) const
{
    p->save();
    p->translate(origin);
    p->setRenderHint(QPainter::Antialiasing);
    const bool pinned = message_.pinned();

    // The dark palette's primary is a light blue that white text cannot stand on; the user's
    // bubble takes a deeper shade of it there.
    const QColor userFill = AppColors::isDark()
        ? ui::blend(AppColors::background(), AppColors::primary(), 0.55)
        : AppColors::primary();
    QColor fill = isUser() ? userFill : AppColors::surface();
    QColor border = isUser() ? QColor(Qt::transparent) : AppColors::outline();
    qreal borderWidth = 1;
    if (pinned) {
        fill = AppColors::anchorSurface();
        border = AppColors::anchorBorder();
        borderWidth = 1.6;
        // A soft glow around anchors, spread over 8 px.
        for (int i = 8; i >= 1; i -= 1) {
            // Strokes go from widest and faintest to narrowest and strongest: alpha is about 0.009
            // at i = 8 and 0.074 at i = 1. They overlap, so the glow is densest at the edge. The
            // fill comes later and lies over their inner halves.
            QColor glow = alpha(AppColors::anchorBorder(), 0.25 * (1.0 - i / 9.0) / 3.0);
            p->setPen(QPen(glow, i * 1.0));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(bubble_, kRadius, kRadius);
        }
    }
    // Set after the pinned case, so selection replaces the anchor's border but leaves its fill.
    if (options_.selected) {
        border = AppColors::primary();
        borderWidth = 2.5;
    }
    p->setPen(border.alpha() ? QPen(border, borderWidth) : Qt::NoPen);
    p->setBrush(fill);
    // A stroke is centred on its path. Moving the path in by half the width, 1.25 for a selected
    // bubble, keeps the border inside bubble_.
    const qreal inset = borderWidth / 2;
    p->drawRoundedRect(bubble_.adjusted(inset, inset, -inset, -inset), kRadius, kRadius);

    // Header: avatar and label.
    const QRectF avatar(headerRect_.left(), headerRect_.top(), kHeader, kHeader);
    SpeakerAvatar::paint(p, avatar, header_, isUser(), pinned);
    label_.paint(
        p, QPointF(avatar.right() + 6, headerRect_.top() + (kHeader - label_.height()) / 2), labelColor());

    // Reasoning block.
    if (!thinking_.isNull()) {
        QColor tint = pinned ? alpha(AppColors::anchorAccent(), 0.14)
                             : (AppColors::isDark() ? AppColors::surface() : QColor::fromRgba(0xFFF4F6FA));
        // In the dark palette an unpinned reply is itself filled with the surface colour, so a
        // block in that colour would not show; some text colour is mixed in.
        if (!pinned && AppColors::isDark() && !isUser())
            tint = ui::blend(AppColors::surface(), AppColors::textPrimary(), 0.06);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawRoundedRect(thinking_, 10, 10);
        const QColor accent = pinned ? AppColors::anchorAccent() : AppColors::primary();
        const QRectF icon(thinkingTitle_.left() + 10, thinkingTitle_.center().y() - 7, 14, 14);
        ui::paintIcon(*p, ui::Icon::thinking, icon, accent);
        p->setFont(pixelFont(12));
        p->setPen(accent);
        p->drawText(QRectF(icon.right() + 6, thinkingTitle_.top(), 120, kThinkingTitle),
            Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("深度思考"));
        const QRectF arrow(thinkingTitle_.right() - 10 - 16, thinkingTitle_.center().y() - 8, 16, 16);
        ui::paintIcon(*p, options_.thinkingExpanded ? ui::Icon::chevronUp : ui::Icon::chevronDown, arrow,
            AppColors::textSecondary());
        if (options_.thinkingExpanded && thinkingDoc_)
            thinkingDoc_->paint(p, QPointF(thinking_.left() + 10, thinkingTitle_.bottom()));
    }

    // Attachments.
    for (std::size_t i = 0; i < imageRects_.size(); ++i) {
        const QRectF r = imageRects_[i];
        QPainterPath clip;
        clip.addRoundedRect(r, 8, 8);
        // The save and restore confine the rounded clip to this thumbnail; without them it would
        // cut off everything drawn later.
        p->save();
        p->setClipPath(clip);
        // The size has to match kThumb. The device pixel ratio gives a sharp image on dense
        // screens, and a null result leads to the placeholder.
        const QPixmap thumb = ImageCache::load(images_[int(i)].localPath().value_or(QString()), QSize(84, 84),
            true, p->device()->devicePixelRatioF());
        if (!thumb.isNull()) {
            p->drawPixmap(r.topLeft(), thumb);
        } else {
            p->fillRect(r, AppColors::primarySoft());
            ui::paintIcon(*p, ui::Icon::image, QRectF(r.center() - QPointF(15, 15), QSizeF(30, 30)),
                AppColors::primary());
        }
        p->restore();
    }
    for (std::size_t i = 0; i < fileRects_.size(); ++i) {
        const QRectF r = fileRects_[i];
        QColor chipFill, chipBorder, fg, iconColor;
        if (isUser()) {
            chipFill = alpha(Qt::white, 0.16);
            chipBorder = alpha(Qt::white, 0.3);
            fg = iconColor = Qt::white;
        } else {
            chipFill = pinned ? AppColors::anchorSurface() : AppColors::primarySoft();
            chipBorder = alpha(AppColors::outline(), 0.6);
            iconColor = AppColors::primary();
            fg = AppColors::textPrimary();
        }
        p->setPen(QPen(chipBorder, 1));
        p->setBrush(chipFill);
        p->drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        ui::paintIcon(*p, ui::Icon::file, QRectF(r.left() + 10, r.center().y() - 9, 18, 18), iconColor);
        const QFont chipFont = pixelFont(12);
        p->setFont(chipFont);
        p->setPen(fg);
        const QRectF text(r.left() + 34, r.top(), r.width() - 44, r.height());
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetricsF(chipFont).elidedText(fileLabel(files_[int(i)]), Qt::ElideRight, text.width()));
    }

    // Body.
    if (content_.markdown) {
        if (markdown_ && !markdown_->isEmpty())
            markdown_->paint(p, body_.topLeft());
    } else {
        plain_.paint(p, body_.topLeft(), textColor());
    }

    // Citations.
    if (!citationsTop_.isNull()) {
        p->setPen(QPen(AppColors::outline(), 1));
        // The half pixel centres the 1 px pen on a pixel row, so the rule is not smeared over two.
        p->drawLine(QPointF(citationsTop_.left(), citationsTop_.top() + 0.5),
            QPointF(citationsTop_.right(), citationsTop_.top() + 0.5));
        p->setFont(pixelFont(11));
        p->setPen(AppColors::textSecondary());
        p->drawText(QRectF(citationsTop_.left(), citationsTop_.top() + 7, citationsTop_.width(), 16),
            Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("搜索引用"));
        for (std::size_t i = 0; i < citationRows_.size(); ++i) {
            const QRectF row = citationRows_[i];
            const AiCitation& c = content_.citations[int(i)];
            const QRectF chip(row.left(), row.top() + 1, 20, 14);
            p->setPen(Qt::NoPen);
            p->setBrush(alpha(AppColors::primary(), 0.14));
            p->drawRoundedRect(chip, 4, 4);
            p->setFont(pixelFont(10, QFont::Bold));
            p->setPen(AppColors::primary());
            // Numbers shown start at 1, while the index in a citation hit starts at 0.
            p->drawText(chip, Qt::AlignCenter, QString::number(i + 1));
            const bool linked = !c.url.isEmpty();
            const TextBlock& title = citationTitles_[i];
            title.paint(p, QPointF(row.left() + 26, row.top()),
                linked ? AppColors::primary() : AppColors::textPrimary());
            if (!citationSnippets_[i].text().trimmed().isEmpty())
                citationSnippets_[i].paint(
                    p, QPointF(row.left() + 26, row.top() + title.height()), AppColors::textSecondary());
        }
    }

    // Footer: time, then the actions.
    p->setFont(pixelFont(10));
    p->setPen(secondaryColor());
    p->drawText(footer_, Qt::AlignVCenter | Qt::AlignLeft, formatMessageTime(message_.createdAt(), now));
    for (const Action& a : actions_) {
        // Copy has no case of its own and keeps this initial icon through the default branch.
        ui::Icon icon = ui::Icon::copy;
        switch (a.kind) {
        case BubbleHit::Kind::recall:
            icon = ui::Icon::undo;
            break;
        case BubbleHit::Kind::remove:
            icon = ui::Icon::deleteItem;
            break;
        case BubbleHit::Kind::anchor:
            icon = pinned ? ui::Icon::pinFilled : ui::Icon::pin;
            break;
        case BubbleHit::Kind::report:
            icon = ui::Icon::announcement;
            break;
        default:
            break;
        }
        ui::paintIcon(*p, icon, QRectF(a.rect.center() - QPointF(7.5, 7.5), QSizeF(15, 15)), actionColor());
    }

    // Selection mark.
    if (options_.selectionMode) {
        p->setPen(QPen(options_.selected ? AppColors::primary() : AppColors::outline(), 2));
        p->setBrush(options_.selected ? AppColors::primary() : AppColors::surface());
        p->drawEllipse(selectMark_.adjusted(1, 1, -1, -1));
        if (options_.selected)
            ui::paintIcon(*p, ui::Icon::check, selectMark_.adjusted(4, 4, -4, -4), Qt::white);
    }
    p->restore();
}

// Tests small targets before the areas around them and ends with the bubble itself. Points in
// gaps, on the expanded reasoning text or on the time therefore count as body.
BubbleHit BubbleLayout::hitTest(QPointF pos) const
{
    using K = BubbleHit::Kind;
    // Must come before the bubble test, since the mark reaches beyond the bubble and that part
    // could not be hit otherwise.
    if (options_.selectionMode && selectMark_.contains(pos))
        return { K::selectMark, -1 };
    if (!bubble_.contains(pos))
        return {};
    for (const Action& a : actions_)
        if (a.rect.contains(pos))
            return { a.kind, -1 };
    if (headerRect_.contains(pos))
        return { K::header, -1 };
    if (thinkingTitle_.contains(pos))
        return { K::thinking, -1 };
    for (std::size_t i = 0; i < imageRects_.size(); ++i)
        if (imageRects_[i].contains(pos))
            return { K::image, int(i) };
    for (std::size_t i = 0; i < fileRects_.size(); ++i)
        if (fileRects_[i].contains(pos))
            return { K::file, int(i) };
    for (std::size_t i = 0; i < citationRows_.size(); ++i)
        if (citationRows_[i].contains(pos))
            return { K::citation, int(i) };
    // Markers are looked up only when there are citations and the document is held. The number
    // goes out as found, unlike the row index above.
    if (content_.markdown && markdown_ && body_.contains(pos) && !content_.citations.isEmpty()) {
        if (const std::optional<qint64> n = markdown_->citationAt(pos - body_.topLeft()))
            return { K::citationMarker, int(*n) };
    }
    return { K::body, -1 };
}

int BubbleLayout::bodyPositionAt(QPointF pos) const
{
    // A Markdown body knows only two positions, its start and its end, split at half its height. A
    // drag across the middle therefore covers the whole text.
    if (content_.markdown)
        return pos.y() < body_.center().y() ? 0 : int(bodyText().size());
    return plain_.positionAt(pos - body_.topLeft());
}

void BubbleLayout::setBodySelection(int from, int to)
{
    // Markdown bodies ignore the selection. For plain ones the offsets are stored as well as
    // applied, because layout() replaces plain_.
    if (content_.markdown)
        return;
    selFrom_ = from;
    selTo_ = to;
    plain_.setSelection(from, to);
}

QString BubbleLayout::bodyText() const
{
    // Before the first layout() there is no visible text yet, so a reply returns its Markdown
    // source instead.
    return content_.markdown ? markdownText_.value_or(content_.body) : content_.body;
}
