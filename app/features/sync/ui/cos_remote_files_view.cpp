/*
 * Draws the bucket's listing as folders with object rows and turns clicks into changes of the
 * shared listing state or into signals for the owner. refresh() is the way to the screen: it
 * rebuilds the rows when the keys, the folded folders or the loaded flag differ from what was
 * built last, then brings marks, buttons and strips up to date. Handlers here change the state
 * first and then call changed(), which redraws and tells listeners. Rows and handlers hold
 * positions in the listing, so refresh() has to follow a change of the listing before they are
 * used again.
 */
#include "features/sync/ui/cos_remote_files_view.h"

#include "features/sync/ui/cos_remote_listing.h"
#include "ui/button.h"
#include "ui/check_box.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/long_press.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// The line between rows. Plain, it is a thin divider; active (multi-select mode, nothing
// running) it is a line in the primary colour inside a strip that takes clicks over its whole
// area and names what a click selects in its tooltip.
class RangeStrip : public QWidget {
public:
    // Sets up the plain state by itself, because setActive(false) on a new strip finds nothing
    // changed and returns at once.
    RangeStrip(QString label, bool above, std::function<void()> onClick)
        : label_(std::move(label))
        , onClick_(std::move(onClick))
        , above_(above)
    {
        setObjectName(above ? QStringLiteral("CosRangeAbove") : QStringLiteral("CosRangeBelow"));
        setFixedHeight(1);
        // Plain, one line between two rows is enough. (Only hidden here: showing a widget without
        // a parent would open it as a window of its own.)
        if (above_)
            hide();
    }

    void setActive(bool active)
    {
        if (active == active_)
            return;
        active_ = active;
        setFixedHeight(active ? 12 : 1);
        setToolTip(active ? label_ : QString());
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAccessibleName(active ? label_ : QString());
        // An active strip is shown on both sides of a row, since each side selects a different
        // range; a plain one only below.
        setVisible(active || !above_);
        update();
    }
    bool isActive() const { return active_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (!active_) {
            painter.fillRect(rect(), ui::color(ui::ColorRole::outline));
            return;
        }
        // With the active height of 12, y is 6: the line covers pixel rows 6 and 7, and under the
        // pointer 5 to 7, so it grows upwards by one.
        const int y = height() / 2;
        painter.fillRect(QRect(0, y - (hovered_ ? 1 : 0), width(), hovered_ ? 3 : 2),
            ui::withAlpha(ui::color(ui::ColorRole::primary), 0.6));
    }
    void enterEvent(QEnterEvent*) override
    {
        hovered_ = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        hovered_ = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the strip does nothing, so the user can still back out by dragging
        // away before letting go.
        if (active_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
    }

private:
    QString label_;
    std::function<void()> onClick_;
    bool above_;
    bool active_ = false;
    bool hovered_ = false;
};

// One object of the listing: its mark, device tag, name and size, and its three buttons.
class RemoteRow : public QWidget {
public:
    // The position is fixed for the life of the row. When the keys of the listing change,
    // refresh() builds new rows instead of renumbering these.
    RemoteRow(const CosObject& object, int position)
        : position_(position)
        , snapshot_(object.key.contains(QLatin1String("/snapshots/")))
    {
        setObjectName(QStringLiteral("CosRemoteRow"));
        setProperty("cosKey", object.key);
        setToolTip(object.key);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 0, 8);
        row->setSpacing(10);
        // The test behind snapshot_ needs a slash on both sides: "a/snapshots/x" gets the database
        // icon, while "snapshots/x" gets the history icon.
        icon_ = new ui::IconView(
            snapshot_ ? ui::Icon::database : ui::Icon::history, ui::ColorRole::primary, 20);
        row->addWidget(icon_);
        mark_ = new ui::CheckBox();
        mark_->setObjectName(QStringLiteral("CosRemoteRowMark"));
        // The row takes the click; the box only shows the state.
        mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
        mark_->setFocusPolicy(Qt::NoFocus);
        mark_->hide();
        row->addWidget(mark_);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* tag = new ui::Label(object.deviceTag(), ui::TextStyle::titleSmall);
        tag->setObjectName(QStringLiteral("CosRemoteRowTag"));
        // A device tag may be an id: both ends tell two devices apart.
        tag->setElided(true, Qt::ElideMiddle);
        // Size and time tell two versions of one file apart, so the line wraps rather than
        // losing them to an ellipsis.
        auto* detail = new ui::Label(
            CosRemoteFilesView::detailOf(object), ui::TextStyle::caption, ui::ColorRole::textSecondary);
        detail->setObjectName(QStringLiteral("CosRemoteRowDetail"));
        texts->addWidget(tag);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        merge_ = new ui::IconButton(ui::Icon::merge, QStringLiteral("按全局默认同步行为合并到本地"));
        merge_->setObjectName(QStringLiteral("CosRemoteMerge"));
        download_ = new ui::IconButton(ui::Icon::download, QStringLiteral("仅下载到本地备份（不合并）"));
        download_->setObjectName(QStringLiteral("CosRemoteDownload"));
        delete_ = new ui::IconButton(ui::Icon::deleteItem, QStringLiteral("删除这个云端文件"));
        delete_->setObjectName(QStringLiteral("CosRemoteDelete"));
        delete_->setRole(ui::ColorRole::danger);
        // Small and close together: in the side pane the name needs the room.
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(0);
        for (ui::IconButton* button : { merge_, download_, delete_ }) {
            button->setSize(ui::IconButton::Size::small);
            buttons->addWidget(button);
        }
        row->addLayout(buttons);
    }

    int position() const { return position_; }
    ui::IconButton* merge() const { return merge_; }
    ui::IconButton* download() const { return download_; }
    ui::IconButton* remove() const { return delete_; }

    // Switches the row between its two forms: icon and three buttons, or check box alone. In
    // multi-select mode the whole row is the click target, so the buttons are hidden; while busy
    // they stay in place but are disabled. Both flags are kept for mouseReleaseEvent.
    void apply(bool multi, bool selected, bool busy)
    {
        multi_ = multi;
        busy_ = busy;
        icon_->setVisible(!multi);
        mark_->setVisible(multi);
        mark_->setChecked(selected);
        for (ui::IconButton* button : { merge_, download_, delete_ }) {
            button->setVisible(!multi);
            button->setEnabled(!busy);
        }
        setCursor(multi && !busy ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    // Set by rebuildRows() after construction. It may be empty, which the release handler tests,
    // and it runs only in multi-select mode while nothing is busy, so the callback needs no such
    // test of its own.
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && multi_ && !busy_
            && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }

private:
    int position_;
    bool snapshot_;
    bool multi_ = false;
    bool busy_ = false;
    ui::IconView* icon_;
    ui::CheckBox* mark_;
    ui::IconButton* merge_;
    ui::IconButton* download_;
    ui::IconButton* delete_;
};

// A folder's header: folds or unfolds the folder on a click, also while something runs.
ui::ListRow* folderHeader(const QString& folder, int count, bool collapsed)
{
    auto* header = new ui::ListRow(collapsed ? ui::Icon::folder : ui::Icon::folderOpen, folder);
    header->setObjectName(QStringLiteral("CosFolderHeader"));
    header->setProperty("folder", folder);
    header->setIconRole(ui::ColorRole::primary);
    auto* trailing = new QWidget();
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* number = new ui::Label(
        QString::number(count) + QStringLiteral(" 个"), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    number->setObjectName(QStringLiteral("CosFolderCount"));
    row->addWidget(number);
    row->addWidget(new ui::IconView(collapsed ? ui::Icon::chevronDown : ui::Icon::chevronUp));
    header->setTrailing(trailing);
    header->setClickable(true);
    return header;
}

// The iteration order of a QSet is not defined, so two equal sets could give differently ordered
// lists. Sorting makes the comparison in refresh() depend on the contents alone and avoids
// needless rebuilds.
QStringList sortedCollapsed(const QSet<QString>& folders)
{
    QStringList list(folders.begin(), folders.end());
    list.sort();
    return list;
}

} // namespace

QString CosRemoteFilesView::detailOf(const CosObject& object)
{
    // No-break spaces keep "2048.0 KB" and the time each whole, and each " · " at the end of
    // its line, when the row wraps.
    const QChar glue(0x00A0);
    const QString dot = QString(glue) + QStringLiteral("· ");
    // The size is in units of 1024 bytes with one decimal: 1536 bytes read "1.5 KB". The date and
    // time are added only when the object has them.
    QString detail = object.fileName() + dot + QString::number(double(object.size) / 1024.0, 'f', 1) + glue
        + QStringLiteral("KB");
    if (object.lastModified)
        detail += dot + object.lastModified->toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) + glue
            + object.lastModified->toLocalTime().toString(QStringLiteral("HH:mm"));
    return detail;
}

// Builds the fixed parts once: the header button, an empty holder for the rows and the selection
// bar. No rows exist until the first refresh(). The state is used through the pointer throughout,
// so it must outlive the handlers connected here.
CosRemoteFilesView::CosRemoteFilesView(CosRemoteListing* state, QWidget* parent)
    : SettingsSection(ui::Icon::cloud, QStringLiteral("云端文件"), parent)
    , state_(state)
{
    setObjectName(QStringLiteral("CosRemoteFilesView"));
    startSelecting_ = new ui::Button(QStringLiteral("删除"), ui::Button::Kind::text);
    startSelecting_->setObjectName(QStringLiteral("CosRemoteStartDelete"));
    startSelecting_->setSize(ui::Button::Size::small);
    startSelecting_->setIcon(ui::Icon::deleteItem);
    connect(startSelecting_, &QAbstractButton::clicked, this, [this] {
        // first() must not be called on an empty list, and a selection should not start while
        // something runs. Picking one key is enough to enter multi-select mode, as the mode is
        // simply a selection that is not empty.
        if (busy_ || state_->listing.isEmpty())
            return;
        // The newest object is the first one picked; the user goes on from there.
        state_->select(state_->listing.first().key);
        changed();
    });
    addHeaderAction(startSelecting_);

    auto* holder = new QWidget();
    rows_ = new QVBoxLayout(holder);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    addChild(holder);

    selectionBar_ = new QWidget();
    selectionBar_->setObjectName(QStringLiteral("CosSelectionBar"));
    auto* bar = new QVBoxLayout(selectionBar_);
    bar->setContentsMargins(0, 8, 0, 0);
    bar->setSpacing(8);
    auto* line = new QHBoxLayout();
    line->setSpacing(4);
    auto* all = new ui::Button(QStringLiteral("全选"), ui::Button::Kind::text);
    all->setObjectName(QStringLiteral("CosSelectAll"));
    all->setSize(ui::Button::Size::small);
    connect(all, &QAbstractButton::clicked, this, [this] {
        state_->selectAll();
        changed();
    });
    auto* cancel = new ui::Button(QStringLiteral("取消多选"), ui::Button::Kind::text);
    cancel->setObjectName(QStringLiteral("CosCancelSelection"));
    cancel->setSize(ui::Button::Size::small);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        // Emptying the selection also ends multi-select mode; changed() then hides the bar and
        // brings the row buttons back.
        state_->_clearRemoteSelection();
        changed();
    });
    selectedCount_ = new ui::Label(QString(), ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    selectedCount_->setObjectName(QStringLiteral("CosSelectedCount"));
    line->addWidget(all);
    line->addWidget(cancel);
    line->addStretch(1);
    line->addWidget(selectedCount_);
    bar->addLayout(line);
    deleteSelected_ = new ui::Button(QString(), ui::Button::Kind::danger);
    deleteSelected_->setObjectName(QStringLiteral("CosDeleteSelected"));
    deleteSelected_->setIcon(ui::Icon::deleteItem);
    deleteSelected_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(deleteSelected_, &QAbstractButton::clicked, this,
        [this] { Q_EMIT deleteSelectedRequested(deleteSelected_); });
    bar->addWidget(deleteSelected_);
    addChild(selectionBar_);
    selectionBar_->hide();
}

// Redraws with the busy flag of the last refresh(), as a change made here neither starts nor ends
// an action. The signal comes last, so listeners find the section already up to date.
void CosRemoteFilesView::changed()
{
    refresh(busy_);
    Q_EMIT stateChanged();
}

void CosRemoteFilesView::refresh(bool busy)
{
    busy_ = busy;
    QStringList keys;
    keys.reserve(state_->listing.size());
    for (const CosObject& object : std::as_const(state_->listing))
        keys << object.key;
    const QStringList collapsed = sortedCollapsed(state_->collapsedFolders);
    // Comparing with what was built last keeps the row widgets through a mere change of selection
    // or busy state. The loaded flag counts too: an empty listing shows one text before the first
    // refresh of the cloud and another after it, although the keys are equal.
    if (!built_ || keys != builtKeys_ || collapsed != builtCollapsed_ || state_->loaded != builtLoaded_) {
        builtKeys_ = keys;
        builtCollapsed_ = collapsed;
        builtLoaded_ = state_->loaded;
        built_ = true;
        rebuildRows();
    }

    const bool multi = state_->_remoteMulti();
    startSelecting_->setVisible(!state_->listing.isEmpty() && !multi);
    startSelecting_->setEnabled(!busy);
    // This has to come after the rebuild above. Only then does each row's position surely lie
    // within the current listing. The list holds nothing but RemoteRow objects, which makes the
    // static_cast valid.
    for (QWidget* widget : std::as_const(objectRows_)) {
        auto* row = static_cast<RemoteRow*>(widget);
        row->apply(multi, state_->isSelected(state_->listing[row->position()].key), busy);
    }
    // While busy the strips fall back to plain lines, so they take no clicks and their handlers
    // need no busy test.
    for (QWidget* strip : std::as_const(strips_))
        static_cast<RangeStrip*>(strip)->setActive(multi && !busy);
    // The bar follows the mode, not the busy flag: during a deletion it stays visible with its
    // delete button disabled.
    selectionBar_->setVisible(multi);
    const QString count = QString::number(state_->selection().size());
    selectedCount_->setText(QStringLiteral("已选 ") + count + QStringLiteral(" 项"));
    deleteSelected_->setText(QStringLiteral("删除所选 ") + count + QStringLiteral(" 个"));
    deleteSelected_->setEnabled(!busy);
}

// Replaces all row widgets and leaves them in their default form. refresh() must go on to apply
// marks, busy state and active strips, so this is not meant to be called alone.
void CosRemoteFilesView::rebuildRows()
{
    // Emptied first, so that neither list keeps pointers to the widgets deleted next.
    objectRows_.clear();
    strips_.clear();
    // takeAt() gives null once the layout is empty, which ends the loop. A layout item does not
    // own its widget, so both are deleted.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!state_->loaded || state_->listing.isEmpty()) {
        auto* text
            = new ui::Label(!state_->loaded ? QStringLiteral("点\"刷新云端列表\"查看已上传的快照与备份。")
                                            : QStringLiteral("云端暂无文件。"),
                ui::TextStyle::body, ui::ColorRole::textSecondary);
        text->setObjectName(QStringLiteral("CosRemoteEmpty"));
        rows_->addWidget(text);
        return;
    }
    for (const auto& [folder, positions] : state_->_groupedRemoteIndices()) {
        const bool collapsed = state_->collapsedFolders.contains(folder);
        // The click handler outlives the groups of this loop, so it captures its own copy of the
        // name.
        const QString name = folder;
        auto* header = folderHeader(folder, int(positions.size()), collapsed);
        connect(header, &ui::ListRow::clicked, this, [this, name] {
            // remove() tells whether the name was there: a folded folder is unfolded by this call,
            // and any other is folded by the insert.
            if (!state_->collapsedFolders.remove(name))
                state_->collapsedFolders.insert(name);
            changed();
        });
        rows_->addWidget(header);
        // A folded folder gets its header but no rows or strips. Its objects stay in the listing,
        // and their keys can still be selected by a range or by selecting all.
        if (collapsed)
            continue;
        for (const int position : positions) {
            // Wherever the row stands on screen, this strip extends the selection to position 0 of
            // the listing.
            auto* above = new RangeStrip(QStringLiteral("多选到第一条"), true, [this] {
                state_->_rangeSelectTo(0);
                changed();
            });
            strips_ << above;
            rows_->addWidget(above);
            auto* row = new RemoteRow(state_->listing[position], position);
            row->onTap = [this, position] {
                state_->_toggleRemote(position);
                changed();
            };
            // Works outside multi-select mode too, where a plain click on the row does nothing,
            // and so can pick the first object. It does not pass through the row's own busy test
            // and therefore needs this one.
            ui::LongPress::install(row, [this, position](QPoint) {
                if (busy_)
                    return;
                state_->_toggleRemote(position);
                changed();
            });
            // The position and the button are captured by value, as the loop variables are gone
            // when the click arrives. The listing is not touched here; the receiver looks the
            // object up by its position.
            connect(row->merge(), &QAbstractButton::clicked, this,
                [this, position, button = row->merge()] { Q_EMIT mergeRequested(position, button); });
            connect(row->download(), &QAbstractButton::clicked, this,
                [this, position, button = row->download()] { Q_EMIT downloadRequested(position, button); });
            connect(row->remove(), &QAbstractButton::clicked, this,
                [this, position, button = row->remove()] { Q_EMIT deleteRequested(position, button); });
            objectRows_ << row;
            rows_->addWidget(row);
            // Ranges run over listing positions, not over the rows as grouped. With positions 0
            // and 3 in one folder and 1 and 2 in another, going from 0 to 3 selects all four.
            auto* below = new RangeStrip(QStringLiteral("多选到此处"), false, [this, position] {
                state_->_rangeSelectTo(position);
                changed();
            });
            strips_ << below;
            rows_->addWidget(below);
        }
    }
}
