/*
 * Builds one search result card from a snapshot of its group, then reports taps through signals
 * without changing its own state. The constructor takes one of three paths: a single row for a
 * title match, a header alone when closed, or a header with one hit and its buttons when open.
 * Opening, closing or stepping to another hit therefore needs a new card, which the owner creates
 * with the changed `open` or `cursor`. The clickable rows are a small local widget that treats
 * mouse and keyboard alike.
 */
#include "features/chat/ui/search/search_group_card.h"

#include "ui/button.h"
#include "ui/chip.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/icon_view.h"
#include "ui/label.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A row that reacts to clicks and to Enter/Space when focused.
class TapRow : public QWidget {
public:
    explicit TapRow(std::function<void()> onTap)
        : onTap_(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt keeps sending the mouse to the pressed widget until the release, so the release can
        // land outside the row; the bounds check lets a user drag away to cancel. The tap may make
        // the owner discard this card, so the owner must not delete it before the handler returns.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap_();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Other keys go to the base class, which ignores them so that they can reach the parent,
        // for example for scrolling.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            onTap_();
        else
            QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse())
            p.fillRect(rect(), ui::withAlpha(ui::color(ui::ColorRole::primary), 0.06));
        if (hasFocus()) {
            p.setPen(QPen(ui::color(ui::ColorRole::primary), 2));
            p.setBrush(Qt::NoBrush);
            // The 2 wide pen is centred on the path, so an inset of 1 puts the ring exactly
            // between the widget's edge and 2 pixels inside it; without the inset its outer half
            // would be clipped.
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        }
    }
    // The hover tint depends on underMouse() at paint time, so entering and leaving each have to
    // ask for a repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    std::function<void()> onTap_;
};

} // namespace

QString SearchGroupCard::timeText(const QDateTime& at)
{
    return at.toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

// Members for parts that aren't built keep their defaults: a title match leaves shown_ at -1 and
// the three buttons null, and a closed card has a valid shown_ but still no buttons. Callers must
// check the button accessors for null.
SearchGroupCard::SearchGroupCard(const SearchGroup& group, bool open, int cursor, QWidget* parent)
    : QWidget(parent)
    , conversationId_(group.conversationId)
{
    setObjectName(QStringLiteral("SearchGroupCard"));
    auto* column = new QVBoxLayout(this);
    // Leaves room for the 1 pixel outline that paintEvent() draws, which the child rows would
    // otherwise cover.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    const QString id = group.conversationId;

    if (group.hits.isEmpty()) {
        // The id is captured by value because `group` is only borrowed for the duration of the
        // constructor.
        auto* row = new TapRow([this, id] { Q_EMIT jumpRequested(id, QString()); });
        header_ = row;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(8);
        layout->addWidget(new ui::IconView(ui::Icon::chat, ui::ColorRole::textSecondary, 18));
        auto* title = new ui::Label(group.title, ui::TextStyle::titleSmall);
        title->setElided(true);
        layout->addWidget(title, 1);
        auto* tag = new ui::Chip(QStringLiteral("标题匹配"), ui::Chip::Kind::tag);
        tag->setObjectName(QStringLiteral("TitleMatchTag"));
        // Tab should stop at the row, which handles the keys, and not a second time at the tag
        // inside it.
        tag->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(tag);
        layout->addWidget(new ui::IconView(ui::Icon::chevronRight, ui::ColorRole::textSecondary, 16));
        column->addWidget(row);
        return;
    }

    const int n = int(group.hits.size());
    // The stored cursor may come from an earlier result with more hits: 5 with 3 hits becomes 2.
    // The early return above guarantees n >= 1, which std::clamp needs because its upper bound
    // must not lie below the lower one.
    shown_ = std::clamp(cursor, 0, n - 1);
    auto* head = new TapRow([this] { Q_EMIT toggleRequested(); });
    header_ = head;
    auto* layout = new QHBoxLayout(head);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    layout->addWidget(new ui::IconView(ui::Icon::chat, ui::ColorRole::textSecondary, 18));
    auto* title = new ui::Label(group.title, ui::TextStyle::titleSmall);
    title->setElided(true);
    layout->addWidget(title, 1);
    auto* count
        = new ui::Label(QStringLiteral("%1 条").arg(n), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    count->setWordWrap(false);
    layout->addWidget(count);
    layout->addWidget(new ui::IconView(
        open ? ui::Icon::chevronUp : ui::Icon::chevronDown, ui::ColorRole::textSecondary, 16));
    column->addWidget(head);
    // shown_ is already set at this point, so shownIndex() also answers for a closed card.
    if (!open)
        return;

    column->addWidget(new ui::Divider);
    const SearchHit& hit = group.hits[shown_];
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(12, 8, 4, 8);
    bodyColumn->setSpacing(6);
    auto* meta = new QHBoxLayout;
    meta->addWidget(new ui::Label(
        timeText(hit.message.createdAt()), ui::TextStyle::caption, ui::ColorRole::textSecondary));
    meta->addStretch(1);
    // shown_ counts from 0 and the label from 1, so the first of three hits reads "1/3".
    auto* position = new ui::Label(
        QStringLiteral("%1/%2").arg(shown_ + 1).arg(n), ui::TextStyle::caption, ui::ColorRole::textSecondary);
    position->setObjectName(QStringLiteral("HitPosition"));
    position->setWordWrap(false);
    meta->addWidget(position);
    bodyColumn->addLayout(meta);
    // Line breaks and blank lines of the message would each take one of the three lines and
    // push the match out of sight: every run of white space shows as one space.
    auto* snippet = new ui::Label(hit.snippet.simplified(), ui::TextStyle::bodySmall);
    snippet->setObjectName(QStringLiteral("HitSnippet"));
    snippet->setMaxLines(3);
    bodyColumn->addWidget(snippet);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addStretch(1);
    previous_ = new ui::Button(QStringLiteral("上一条"), ui::Button::Kind::text);
    previous_->setSize(ui::Button::Size::small);
    previous_->setIcon(ui::Icon::arrowUp);
    // Stepping stops at the ends without wrapping: the first hit disables this button, the last
    // one disables the next button, and a single hit disables both.
    previous_->setEnabled(shown_ >= 1);
    next_ = new ui::Button(QStringLiteral("下一条"), ui::Button::Kind::text);
    next_->setSize(ui::Button::Size::small);
    next_->setIcon(ui::Icon::arrowDown);
    next_->setEnabled(shown_ < n - 1);
    jump_ = new ui::Button(QStringLiteral("跳转"), ui::Button::Kind::tonal);
    jump_->setSize(ui::Button::Size::small);
    jump_->setIcon(ui::Icon::openExternal);
    buttons->addWidget(previous_);
    buttons->addWidget(next_);
    buttons->addWidget(jump_);
    bodyColumn->addLayout(buttons);
    column->addWidget(body);
    // Copied for the lambda below, since `hit` refers into the caller's group and may be gone by
    // the time of the click.
    const QString messageId = hit.message.id();
    // The buttons only pass the wish on; shown_ stays as it is, and the owner moves the cursor it
    // stores for this conversation.
    connect(previous_, &QAbstractButton::clicked, this, &SearchGroupCard::previousRequested);
    connect(next_, &QAbstractButton::clicked, this, &SearchGroupCard::nextRequested);
    connect(jump_, &QAbstractButton::clicked, this,
        [this, id, messageId] { Q_EMIT jumpRequested(id, messageId); });
}

void SearchGroupCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ui::color(ui::ColorRole::outline), 1));
    p.setBrush(ui::color(ui::ColorRole::surface));
    // Half a pixel of inset centres the 1 wide pen on whole pixels, which keeps the straight edges
    // crisp and the outline inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
