/*
 * Lists archived files as cards, lets the user tick them and deletes the ticked copies. files_ is
 * set at construction, and cards_ follows it index by index, while ticks are kept as paths. Each
 * method that changes the ticks ends in refresh(), which brings the title bar, hint, cards, strips
 * and foot bar in line with selected_. After a deletion the page does not update its list but
 * emits closeRequested(), leaving the closing to whoever is connected.
 */
#include "features/chat/ui/files/conversation_files_page.h"

#include "core/files/conversation_file_store.h"
#include "features/chat/ui/files/file_manager_sheet.h"
#include "ui/app_toast.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/color_role.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/long_press.h"
#include "ui/scroll_bars.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// The room between two files: a plain gap while nothing is ticked, else a strip that ticks
// the run of files up to it.
class RangeStrip : public QWidget {
public:
    RangeStrip(std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent)
        , onTap_(std::move(onTap))
    {
        // The height is the same whether the strip is active or not, so the cards do not move when
        // ticking starts.
        setFixedHeight(16);
        setToolTip(QStringLiteral("多选到此处"));
        setCursor(Qt::PointingHandCursor);
        // Brings the repaint on entering and leaving that the stronger hover line needs.
        setAttribute(Qt::WA_Hover);
    }

    void setActive(bool active)
    {
        active_ = active;
        setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setToolTip(active ? QStringLiteral("多选到此处") : QString());
        update();
    }
    bool isActive() const { return active_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!active_)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor line = ui::color(ui::ColorRole::primary);
        line.setAlphaF(underMouse() ? 1.0 : 0.6);
        painter.setPen(QPen(line, underMouse() ? 2 : 1));
        const qreal y = height() / 2.0;
        painter.drawLine(QPointF(24, y), QPointF(width() - 24, y));
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // An inactive strip ignores clicks, since without a ticked file there is no start for a
        // run.
        if (active_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap_();
    }

private:
    std::function<void()> onTap_;
    bool active_ = false;
};

} // namespace

ConversationFilesPage::ConversationFilesPage(const QString& title, QList<ArchivedFile> files, QWidget* parent)
    : QWidget(parent)
    , title_(title)
    , files_(std::move(files))
{
    setObjectName(QStringLiteral("ConversationFilesPage"));
    // Lets the page itself take the keyboard focus, so that Escape, select all and Delete reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title bar: back (or, while ticking, cancel) at the left, the title centred.
    auto* bar = new QWidget;
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 8, 4);
    barRow->setSpacing(8);
    leading_ = new ui::IconButton(ui::Icon::back, QStringLiteral("返回"));
    barRow->addWidget(leading_);
    titleLabel_ = new ui::Label({}, ui::TextStyle::titleMedium);
    titleLabel_->setElided(true);
    titleLabel_->setAlignment(Qt::AlignCenter);
    barRow->addWidget(titleLabel_, 1);
    // Balances the leading button so that the title sits in the middle.
    auto* balance = new QWidget;
    balance->setFixedSize(leading_->sizeHint());
    barRow->addWidget(balance);
    column->addWidget(bar);
    // One button serves both roles. The choice is made at the click from the current ticks, the
    // same test refresh() uses for its icon and tooltip.
    connect(leading_, &QAbstractButton::clicked, this, [this] {
        if (isMultiSelect())
            clear();
        else
            Q_EMIT closeRequested();
    });

    hint_ = new ui::Label({}, ui::TextStyle::bodySmall, ui::ColorRole::textSecondary);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(20, 4, 20, 8);
    column->addWidget(hint_);

    auto* scroll = new ui::ScrollArea;
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(16, 4, 16, 16);
    listColumn->setSpacing(0);
    // The callbacks below capture the index i, which stays right only as long as files_ keeps its
    // order and length.
    for (int i = 0; i < files_.size(); ++i) {
        const ArchivedFile& file = files_.at(i);
        auto* card = new ui::Card;
        card->setObjectName(QStringLiteral("ArchivedFileCard"));
        card->setPadding(12);
        card->setClickable(true);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* icon = new ui::IconView(ui::Icon::file, ui::ColorRole::textSecondary, 22);
        icon->setObjectName(QStringLiteral("FileIcon"));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new ui::Label(file.name, ui::TextStyle::body);
        name->setElided(true);
        texts->addWidget(name);
        texts->addWidget(new ui::Label(FileManagerSheet::fmtSize(file.size) + QStringLiteral(" · 副本"),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
        row->addLayout(texts, 1);
        card->column()->addLayout(row);
        connect(card, &ui::Card::clicked, this, [this, i] {
            // A plain tap only ticks while ticking; files do not open from here.
            if (isMultiSelect())
                toggle(i);
        });
        ui::LongPress::install(card, [this, i](QPoint) { toggle(i); });
        cards_.append(card);
        listColumn->addWidget(card);
        // The strip under card i carries index i, and the last card has none: three files give two
        // strips, with indexes 0 and 1.
        if (i + 1 < files_.size()) {
            auto* strip = new RangeStrip([this, i] { rangeSelectTo(i); });
            strip->setObjectName(QStringLiteral("RangeStrip"));
            dividers_.append(strip);
            listColumn->addWidget(strip);
        }
    }
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    foot_ = new QWidget;
    foot_->setObjectName(QStringLiteral("FilesFootBar"));
    auto* footColumn = new QVBoxLayout(foot_);
    footColumn->setContentsMargins(16, 8, 16, 16);
    footColumn->setSpacing(8);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(8);
    selectAll_ = new ui::Button(QStringLiteral("全选"), ui::Button::Kind::outlined);
    cancel_ = new ui::Button(QStringLiteral("取消多选"), ui::Button::Kind::outlined);
    pair->addWidget(selectAll_, 1);
    pair->addWidget(cancel_, 1);
    footColumn->addLayout(pair);
    delete_ = new ui::Button({}, ui::Button::Kind::danger);
    delete_->setIcon(ui::Icon::deleteItem);
    footColumn->addWidget(delete_);
    column->addWidget(foot_);
    connect(selectAll_, &QAbstractButton::clicked, this, &ConversationFilesPage::selectAll);
    connect(cancel_, &QAbstractButton::clicked, this, &ConversationFilesPage::clear);
    // Once per press, busy through its question and the deletion.
    auto* deleting = new ui::BusyGroup(this);
    deleting->bind(delete_, [this] { return deleteSelected(); });

    // The title, hint and delete button were created without text; this fills them in and hides
    // the foot bar while nothing is ticked.
    refresh();
}

QString ConversationFilesPage::title() const
{
    return titleLabel_->text();
}

QString ConversationFilesPage::hintText() const
{
    return hint_->text();
}

void ConversationFilesPage::toggle(int position)
{
    if (position < 0 || position >= files_.size())
        return;
    const QString& path = files_.at(position).path;
    // The remove() result tells whether the path was ticked, so a path that was not there is
    // added. Entries with the same path would be ticked together and count once.
    if (!selected_.remove(path))
        selected_.insert(path);
    refresh();
}

void ConversationFilesPage::rangeSelectTo(int index)
{
    if (selected_.isEmpty() || index < 0 || index >= files_.size())
        return;
    // The run starts at the topmost ticked file in list order, not at the one ticked last.
    int anchor = -1;
    for (int i = 0; i < files_.size(); ++i) {
        if (selected_.contains(files_.at(i).path)) {
            anchor = i;
            break;
        }
    }
    if (anchor < 0)
        return;
    // The run may go either way and includes both ends. With files 2 and 5 ticked, index 3 adds 3
    // and index 0 adds 0 and 1; file 5 stays ticked in both cases, as a run only adds.
    for (int i = std::min(anchor, index); i <= std::max(anchor, index); ++i)
        selected_.insert(files_.at(i).path);
    refresh();
}

void ConversationFilesPage::selectAll()
{
    for (const ArchivedFile& file : files_)
        selected_.insert(file.path);
    refresh();
}

void ConversationFilesPage::clear()
{
    selected_.clear();
    refresh();
}

QCoro::Task<void> ConversationFilesPage::deleteSelected()
{
    if (selected_.isEmpty())
        co_return;
    // The page can go away during either wait below, so its members are used after a co_await only
    // once this pointer has been checked.
    QPointer<ConversationFilesPage> self(this);
    const int count = int(selected_.size());
    ui::ConfirmOptions options;
    options.title = QStringLiteral("删除 %1 个归档文件？").arg(count);
    options.message = QStringLiteral(
        "仅删除本应用保存的文件副本，不会影响你原始位置的文件，也不影响对话记录。\n此操作不可撤销。");
    options.confirmText = QStringLiteral("确认删除");
    options.destructive = true;
    auto asking = ui::ConfirmDialog::ask(this, options);
    const bool confirmed = co_await std::move(asking);
    // A refusal leaves the ticks as they were, so the user can change them and try again.
    if (!confirmed || !self)
        co_return;
    // In list order, so the deletions follow what the user sees.
    QStringList paths;
    // The paths are copied into a local list before the next wait, so the deletion needs nothing
    // from the page. If the page closes meanwhile, only the toast and the signal are dropped.
    for (const ArchivedFile& file : files_)
        if (selected_.contains(file.path))
            paths << file.path;
    auto deleting = ConversationFileStore::deleteAll(paths);
    const int deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    // Shows the number deleteAll() returned, which need not equal the number that was ticked.
    showAppToast(self, QStringLiteral("已删除 %1 个归档文件").arg(deleted));
    // files_ and the cards still contain the deleted entries, so the page asks to be closed
    // instead of showing them again.
    Q_EMIT self->closeRequested();
}

void ConversationFilesPage::keyPressEvent(QKeyEvent* event)
{
    // Escape works in two steps: the first press drops the ticks, the next one asks to close the
    // page.
    if (event->key() == Qt::Key_Escape) {
        if (isMultiSelect())
            clear();
        else
            Q_EMIT closeRequested();
        return;
    }
    // Unlike Delete, this also works with nothing ticked and so starts the multi-selection from
    // the keyboard.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Delete) && isMultiSelect()) {
        deleteSelected();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConversationFilesPage::refresh()
{
    const bool multi = isMultiSelect();
    titleLabel_->setText(multi ? QStringLiteral("已选 %1 项").arg(selected_.size()) : title_);
    leading_->setIcon(multi ? ui::Icon::close : ui::Icon::back);
    leading_->setToolTip(multi ? QStringLiteral("取消多选") : QStringLiteral("返回"));
    // The button shows only an icon, so its accessible name has to change along with its meaning.
    leading_->setAccessibleName(leading_->toolTip());
    // This build runs on the desktop platforms, where a right click starts the selection.
    hint_->setText(multi ? QStringLiteral(
                       "点按文件可勾选或取消 · 点文件之间的分隔线可连选到此处 · 点底部的删除按钮删除所选")
                         : QStringLiteral("右键文件进入多选"));
    for (int i = 0; i < cards_.size(); ++i) {
        const bool on = selected_.contains(files_.at(i).path);
        cards_.at(i)->setSelected(on);
        // The icon is found by the object name given in the constructor. If the two names differ,
        // the icon silently keeps its old look.
        if (auto* icon = cards_.at(i)->findChild<ui::IconView*>(QStringLiteral("FileIcon"))) {
            icon->setIcon(on ? ui::Icon::check : ui::Icon::file);
            icon->setRole(on ? ui::ColorRole::primary : ui::ColorRole::textSecondary);
        }
    }
    // dividers_ holds only RangeStrip objects, added in the constructor, which is what makes the
    // cast valid.
    for (QWidget* strip : dividers_)
        static_cast<RangeStrip*>(strip)->setActive(multi);
    foot_->setVisible(multi);
    delete_->setText(QStringLiteral("删除所选（%1）").arg(selected_.size()));
}
