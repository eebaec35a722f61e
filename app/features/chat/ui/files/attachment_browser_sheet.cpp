/*
 * Shows the pending attachments of one conversation as tiles that can be opened, ticked and taken
 * off the list. The list comes from draftAttachmentsProvider; its change notice runs rebuild(),
 * which makes new tiles and ends in refreshChrome(), where the ticks are copied onto them. Ticks
 * are positions in that list, not ids, so they have to be dropped before their rows are removed. A
 * tile knows nothing of the list: it reports taps and held presses through callbacks that carry
 * its position. Deleting edits a copy and publishes it, which leads back to rebuild().
 */
#include "features/chat/ui/files/attachment_browser_sheet.h"

#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "core/files/file_transfer.h"
#include "core/files/stored_file_path.h"
#include "features/chat/ui/bubble/stored_file_image.h"
#include "providers/shared_chat_providers.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/color_role.h"
#include "ui/icon_button.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/long_press.h"
#include "ui/scroll_bars.h"
#include "ui/text_style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr int kMaxTileWidth = 160;
constexpr int kTileGap = 10;
constexpr double kTileAspect = 0.82; // width to height

// One pending file: the picture (or the fallback box) above, the name below.
class AttachmentTile : public QWidget {
public:
    AttachmentTile(DraftAttachment attachment, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , attachment_(std::move(attachment))
        , onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("AttachmentTile"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the tile when the pointer enters or leaves; paintEvent() reads
        // underMouse() for the hover tint.
        setAttribute(Qt::WA_Hover);
        // The name is painted, not held in a child label, so the tooltip gives it in full when it
        // is elided and the accessible name gives it to screen readers.
        const QString name = attachment_.name.isEmpty() ? QStringLiteral("附件") : attachment_.name;
        setToolTip(name);
        setAccessibleName(name);
    }

    void setSelected(bool selected)
    {
        selected_ = selected;
        update();
    }
    bool isSelected() const { return selected_; }
    const DraftAttachment& attachment() const { return attachment_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = ui::metrics::cardRadius;
        const qreal border = selected_ ? 2 : 1;
        // A pen is centred on its path, so the frame is inset by half the border. The 2 px border
        // of a ticked tile then stays whole instead of losing its outer half at the widget's edge.
        const QRectF frame = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::color(ui::ColorRole::surface));
        painter.drawRoundedRect(frame, radius, radius);

        const QString name = attachment_.name;
        const bool image = AttachmentBrowserSheet::looksLikeImage(name);
        const int nameHeight = 34;
        // The picture stays inside the border and above the name strip. A tile of 160 by 195 with
        // a 1 px border leaves it 158 by 159, close to a square.
        const QRectF picture = QRectF(rect()).adjusted(border, border, -border, -border - nameHeight);
        // Only the top corners are rounded: the picture meets the name strip below.
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(frame, radius, radius);
        painter.setClipPath(clip);
        // Only a name with a picture ending passes its path on; for other files the path is empty
        // and the file icon is given instead.
        StoredFileImage::paint(painter, picture, image ? attachment_.path : QString(), true,
            image ? ui::Icon::image : ui::Icon::file, 0, devicePixelRatioF());
        if (underMouse()) {
            painter.fillRect(
                picture, ui::paint::stateLayer(true, false, ui::color(ui::ColorRole::textPrimary)));
        }
        // Ends the rounded clip, so the name, border, tick mark and focus ring below are drawn
        // without it.
        painter.restore();

        painter.setFont(ui::textFont(font(), ui::TextStyle::bodySmall));
        painter.setPen(ui::color(ui::ColorRole::textPrimary));
        const QRectF text(10, height() - nameHeight, width() - 20, nameHeight);
        const QString shown = name.isEmpty() ? QStringLiteral("附件") : name;
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
            painter.fontMetrics().elidedText(shown, Qt::ElideRight, int(text.width())));

        // The border comes after the picture, so the picture cannot cover it.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::color(selected_ ? ui::ColorRole::primary : ui::ColorRole::outline), border));
        painter.drawRoundedRect(frame, radius, radius);

        if (selected_) {
            const QRectF mark(width() - 30, 8, 22, 22);
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::color(ui::ColorRole::primary));
            painter.drawEllipse(mark);
            ui::paintIcon(
                painter, ui::Icon::check, mark.adjusted(4, 4, -4, -4), ui::color(ui::ColorRole::surface));
        }
        if (hasFocus() && ui::paint::showsFocusRing(this))
            ui::paint::focusRing(
                painter, QRectF(rect()).adjusted(1, 1, -1, -1), radius, ui::color(ui::ColorRole::surface));
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A press that is dragged off the tile before release does not count as a tap, and the
        // right button is left to the long-press handler.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap_();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
            || event->key() == Qt::Key_Space) {
            onTap_();
            // Skipping the base call leaves the event accepted, so the key does not travel on to
            // the sheet.
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        // The reason for the focus is known only here; paintEvent() later asks showsFocusRing()
        // without being able to pass one.
        ui::paint::noteFocusIn(this, event->reason());
        QWidget::focusInEvent(event);
    }

private:
    DraftAttachment attachment_;
    std::function<void()> onTap_;
    bool selected_ = false;
};

// Lays its tiles out in columns at most kMaxTileWidth wide, kTileGap apart, and asks for the
// height the rows need.
class TileGrid : public QWidget {
public:
    using QWidget::QWidget;

    void setTiles(QList<QWidget*> tiles)
    {
        tiles_ = std::move(tiles);
        // A new list does not resize the grid by itself, so the tiles are placed at once.
        place();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place()
    {
        // The gap is added to the width because n columns have only n - 1 gaps. A width of 500
        // gives 510 / 170 = 3 columns of 160; at 501 the quotient passes 3, so there are 4 columns
        // of 117.75, and the height becomes 144.
        const int width = std::max(1, this->width());
        const int columns
            = std::max(1, int(std::ceil(double(width + kTileGap) / (kMaxTileWidth + kTileGap))));
        const double tileWidth = double(width - kTileGap * (columns - 1)) / columns;
        const int tileHeight = int(std::round(tileWidth / kTileAspect));
        for (int i = 0; i < tiles_.size(); ++i) {
            const int column = i % columns;
            const int row = i / columns;
            // Each x is rounded from its exact position, so rounding errors do not add up along a
            // row. The tile width is rounded down, which keeps the last tile inside the grid.
            const int x = int(std::round(column * (tileWidth + kTileGap)));
            tiles_.at(i)->setGeometry(
                x, row * (tileHeight + kTileGap), int(std::floor(tileWidth)), tileHeight);
        }
        // Rounds up to whole rows: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows. With tiles 195
        // high that needs 3 * 195 + 2 * 10 = 605.
        const int rows = (int(tiles_.size()) + columns - 1) / columns;
        const int needed = rows == 0 ? 0 : rows * tileHeight + (rows - 1) * kTileGap;
        // The needed height depends on the width and the tile count alone, so a resize in height
        // caused by this call computes the same value and stops here.
        if (minimumHeight() != needed)
            setMinimumHeight(needed);
    }

    QList<QWidget*> tiles_;
};

} // namespace

AttachmentBrowserSheet::AttachmentBrowserSheet(
    di::ProviderContainer* container, const QString& conversationId, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , conversationId_(conversationId)
{
    setObjectName(QStringLiteral("AttachmentBrowserSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 4, 12, 4);
    barRow->setSpacing(8);
    clear_ = new ui::IconButton(ui::Icon::close, QStringLiteral("取消多选"));
    barRow->addWidget(clear_);
    title_ = new ui::Label(QStringLiteral("文件列表"), ui::TextStyle::titleMedium);
    title_->setAlignment(Qt::AlignCenter);
    title_->setElided(true);
    barRow->addWidget(title_, 1);
    delete_ = new ui::IconButton(ui::Icon::deleteItem, QStringLiteral("删除所选"));
    delete_->setRole(ui::ColorRole::danger);
    barRow->addWidget(delete_);
    // Both side buttons keep their room while hidden, so the title stays centred.
    for (QWidget* side : { static_cast<QWidget*>(clear_), static_cast<QWidget*>(delete_) }) {
        QSizePolicy policy = side->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        side->setSizePolicy(policy);
    }
    column->addWidget(bar);
    connect(clear_, &QAbstractButton::clicked, this, &AttachmentBrowserSheet::clearSelection);
    connect(delete_, &QAbstractButton::clicked, this, &AttachmentBrowserSheet::deleteSelected);

    auto* body = new QWidget;
    states_ = new QStackedLayout(body);
    column->addWidget(body, 1);

    empty_ = new ui::Label(
        QStringLiteral(
            "还没有待发送的图片或文件。\n在对话里点「添加文件」选择的附件会出现在这里，发送后则留在对话中。"),
        ui::TextStyle::body, ui::ColorRole::textSecondary);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setContentsMargins(32, 0, 32, 48);
    // The empty text must be added before the scroll area: rebuild() switches between them by
    // index, 0 for the text and 1 for the grid.
    states_->addWidget(empty_);

    auto* scroll = new ui::ScrollArea;
    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(16, 4, 16, 16);
    contentColumn->setSpacing(12);
    hint_ = new ui::Label({}, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    hint_->setWordWrap(true);
    contentColumn->addWidget(hint_);
    grid_ = new TileGrid;
    contentColumn->addWidget(grid_);
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    states_->addWidget(scroll);

    // Without a container drafts_ stays null; pending() then returns an empty list and the sheet
    // shows its empty text.
    if (container_) {
        drafts_ = container_->get(draftAttachmentsProvider, conversationId_);
        connect(drafts_.get(), &LiveValueBase::changed, this, &AttachmentBrowserSheet::rebuild);
    }
    // Connecting does not report the value the list already has, so the first tiles are made here.
    rebuild();
}

AttachmentBrowserSheet::~AttachmentBrowserSheet() = default;

ui::BottomSheet* AttachmentBrowserSheet::open(
    QWidget* context, di::ProviderContainer* container, const QString& conversationId)
{
    ui::BottomSheetOptions options;
    options.initial = 0.8;
    options.min = 0.25;
    options.max = 0.95;
    return ui::BottomSheet::open(context, new AttachmentBrowserSheet(container, conversationId), options);
}

bool AttachmentBrowserSheet::looksLikeImage(const QString& name)
{
    static const char* const endings[] = { ".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".heic" };
    const QString lower = name.toLower();
    for (const char* ending : endings)
        if (lower.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

QList<DraftAttachment> AttachmentBrowserSheet::pending() const
{
    // No list and a list without a latest value both read as empty, so callers need not tell them
    // apart.
    return drafts_ ? drafts_->latest().value_or(QList<DraftAttachment> {}) : QList<DraftAttachment> {};
}

void AttachmentBrowserSheet::toggle(int position)
{
    // QSet::remove() returns whether the value was present, so one call both unticks and tells if
    // a tick is due.
    if (!selected_.remove(position))
        selected_.insert(position);
    refreshChrome();
}

void AttachmentBrowserSheet::clearSelection()
{
    selected_.clear();
    refreshChrome();
}

void AttachmentBrowserSheet::tapTile(int position)
{
    if (isMultiSelect()) {
        toggle(position);
        return;
    }
    const QList<DraftAttachment> list = pending();
    // The position is checked against the list as it is now. openFile() starts running at the call
    // and its task is not kept; it reports its own result by toast.
    if (position >= 0 && position < list.size())
        openFile(list.at(position));
}

void AttachmentBrowserSheet::deleteSelected()
{
    if (selected_.isEmpty() || !drafts_)
        return;
    QList<DraftAttachment> copy = pending();
    QList<int> positions(selected_.cbegin(), selected_.cend());
    // Removal goes from the highest position down, since each removal shifts the items after it.
    // With A B C D and ticks 1 and 3, D goes first, then B, leaving A C; upwards, removing B would
    // move D to 2 and position 3 would miss it.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    for (const int position : positions) {
        if (position >= 0 && position < copy.size())
            copy.removeAt(position);
    }
    // Counted before the ticks are cleared, as the toast needs the number afterwards.
    const int count = int(selected_.size());
    // Cleared first: the list's change notice redraws the sheet without stale ticks.
    selected_.clear();
    drafts_->publish(std::move(copy));
    showAppToast(this, QStringLiteral("已移除 %1 个待发送附件").arg(count));
    // Resets the title, buttons and hint for the empty selection without relying on when the
    // change notice runs.
    clearSelection();
}

// The attachment is taken by value because tapTile() passes an element of a local list. A
// coroutine keeps its value parameters in its own frame, so the path outlives that list while the
// opening is awaited.
QCoro::Task<void> AttachmentBrowserSheet::openFile(DraftAttachment attachment)
{
    // The sheet can be closed during the wait. The pointer then turns null, and each toast after
    // co_await checks it first.
    QPointer<AttachmentBrowserSheet> self(this);
    // A file this device may not read counts as not here: it is not even looked up.
    if (StoredFilePath::readable(attachment.path).isEmpty()) {
        showAppToast(this, QStringLiteral("附件原件不在本机，仅显示文件名"));
        co_return;
    }
    try {
        auto opening = openStoredFile(attachment.path);
        const bool opened = co_await std::move(opening);
        if (self && !opened)
            showAppToast(self, QStringLiteral("没有找到可以打开此文件的应用"), std::chrono::seconds(5), true);
    } catch (...) {
        // Failures end in a toast here, because tapTile() does not await the task and would not
        // see the exception.
        if (self)
            showAppToast(self, QStringLiteral("无法打开此文件"), std::chrono::seconds(5), true);
    }
}

QString AttachmentBrowserSheet::title() const
{
    return title_->text();
}

QString AttachmentBrowserSheet::hintText() const
{
    // The hint label has a text even while the empty page covers it, so the page on show decides
    // what is returned.
    return states_->currentWidget() == empty_ ? QString() : hint_->text();
}

QString AttachmentBrowserSheet::emptyText() const
{
    return states_->currentWidget() == empty_ ? empty_->text() : QString();
}

void AttachmentBrowserSheet::keyPressEvent(QKeyEvent* event)
{
    // With nothing ticked, Escape and Delete go to the base class, which lets a parent widget
    // handle them.
    if (event->key() == Qt::Key_Escape && isMultiSelect()) {
        clearSelection();
        return;
    }
    if (event->matches(QKeySequence::Delete) && isMultiSelect()) {
        deleteSelected();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AttachmentBrowserSheet::rebuild()
{
    // The grid still holds pointers to the deleted tiles until setTiles() below replaces them, so
    // nothing in between may resize it.
    qDeleteAll(tiles_);
    tiles_.clear();
    const QList<DraftAttachment> list = pending();
    for (int i = 0; i < list.size(); ++i) {
        // Capturing the position is enough, because every change notice replaces all tiles and
        // their callbacks together.
        auto* tile = new AttachmentTile(
            list.at(i), [this, i] { tapTile(i); }, grid_);
        ui::LongPress::install(tile, [this, i](QPoint) { toggle(i); });
        // A child created under a parent that is already visible stays hidden until it is shown.
        tile->show();
        tiles_.append(tile);
    }
    static_cast<TileGrid*>(grid_)->setTiles(tiles_);
    states_->setCurrentIndex(list.isEmpty() ? 0 : 1);
    // New tiles start unticked; this gives them the ticks held in selected_.
    refreshChrome();
}

void AttachmentBrowserSheet::refreshChrome()
{
    const bool multi = isMultiSelect();
    title_->setText(multi ? QStringLiteral("已选 %1 项").arg(selected_.size()) : QStringLiteral("文件列表"));
    clear_->setVisible(multi);
    delete_->setVisible(multi);
    hint_->setText(multi
            ? QStringLiteral("再次长按/右键可切换选中；点右上角删除")
            : QStringLiteral("这里是即将发送的文件 · 长按（电脑右键）可多选删除 · 点按可打开预览"));
    // The cast holds because rebuild() is the only place that fills tiles_, and it adds
    // AttachmentTile objects in list order.
    for (int i = 0; i < tiles_.size(); ++i)
        static_cast<AttachmentTile*>(tiles_.at(i))->setSelected(selected_.contains(i));
}
