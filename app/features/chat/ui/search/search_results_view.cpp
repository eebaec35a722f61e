/*
 * Shows the live result of a message search as one of three stacked pages: a spinner, a message,
 * or a list of cards. watch() binds the view to the entry for the current query, onChanged()
 * chooses the page, and redraw() rebuilds the list from groups_. Open cards and hit cursors are
 * kept by conversation id outside the cards, so the taps change that state and then rebuild. Long
 * lists are filled in batches through the event loop, and a generation number stops batches that
 * belong to an earlier list.
 */
#include "features/chat/ui/search/search_results_view.h"

#include "base/di/provider_container.h"
#include "features/chat/ui/search/search_group_card.h"
#include "providers/shared_chat_providers.h"
#include "ui/label.h"
#include "ui/scroll_bars.h"
#include "ui/spinner.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A fresh list starts with kFirstCards and grows by kMoreCards per step: 60 groups are built as
// 12, then 36, then 60.
constexpr int kFirstCards = 12;
constexpr int kMoreCards = 24;

} // namespace

SearchResultsView::SearchResultsView(
    di::ProviderContainer* container, QString query, JumpAction onJump, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , query_(std::move(query))
    , onJump_(std::move(onJump))
    , stack_(new QStackedLayout(this))
    , spinner_(new ui::Spinner(24))
    , message_(new ui::Label({}, ui::TextStyle::body, ui::ColorRole::textSecondary))
    , list_(new QWidget)
    , listColumn_(new QVBoxLayout(list_))
{
    setObjectName(QStringLiteral("SearchResultsView"));
    auto* spinnerPage = new QWidget;
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addWidget(spinner_, 0, Qt::AlignCenter);
    // The order of the addWidget() calls fixes the page indexes used throughout the class: 0 is
    // the spinner, 1 the message and 2 the list.
    stack_->addWidget(spinnerPage);
    message_->setAlignment(Qt::AlignCenter);
    message_->setContentsMargins(16, 0, 16, 0);
    stack_->addWidget(message_);
    auto* scroll = new ui::ScrollArea;
    listColumn_->setContentsMargins(8, 4, 8, 12);
    listColumn_->setSpacing(8);
    scroll->setWidget(list_);
    stack_->addWidget(scroll);
    // Needs the three pages in place, because watch() draws the entry's current state before it
    // returns.
    watch();
    // An empty key counts as concerning this view too, whatever its query is; keys of other
    // queries are ignored.
    container_->onInvalidated(messageSearchProvider, this, [this](const QString& key) {
        if (key.isEmpty() || key == query_)
            watch();
    });
}

SearchResultsView::~SearchResultsView()
{
    // Letting go of the entry closes it, which announces a change this view must not draw.
    disconnect(connection_);
}

void SearchResultsView::setQuery(const QString& query)
{
    if (query == query_)
        return;
    query_ = query;
    watch();
}

void SearchResultsView::watch()
{
    // Must come before live_ is replaced: releasing the old entry can announce a change, and
    // onChanged() would then draw in the middle of the switch.
    disconnect(connection_);
    live_ = container_->get(messageSearchProvider, query_);
    connection_ = connect(live_.get(), &LiveValueBase::changed, this, &SearchResultsView::onChanged);
    // The connection only reports later changes, so a value or error the entry already holds has
    // to be drawn here.
    onChanged();
}

bool SearchResultsView::isLoading() const
{
    return stack_->currentIndex() == 0;
}

QString SearchResultsView::messageText() const
{
    return stack_->currentIndex() == 1 ? message_->text() : QString();
}

QString SearchResultsView::summaryText() const
{
    return stack_->currentIndex() == 2 && summary_ ? summary_->text() : QString();
}

QList<SearchGroupCard*> SearchResultsView::cards() const
{
    // cards_ keeps its content while the spinner or an error is on top, so the page decides
    // whether the cards count as shown.
    return stack_->currentIndex() == 2 ? cards_ : QList<SearchGroupCard*> {};
}

void SearchResultsView::onChanged()
{
    if (live_->isLoading()) {
        stack_->setCurrentIndex(0);
        Q_EMIT shown();
        return;
    }
    // An error that comes with a value doesn't replace the list; the value is drawn as usual.
    if (live_->hasError() && !live_->hasValue()) {
        message_->setRole(ui::ColorRole::danger);
        message_->setText(QStringLiteral("搜索失败: ") + live_->errorText());
        stack_->setCurrentIndex(1);
        Q_EMIT shown();
        return;
    }
    groups_ = live_->value();
    redraw(false);
}

int SearchResultsView::clampedCursor(const SearchGroup& group) const
{
    const int n = int(group.hits.size());
    // A conversation without a stored cursor starts at hit 0, and a cursor beyond the present hits
    // falls back to the last: 4 with 2 hits gives 1. The zero case is split off because std::clamp
    // may not be given an upper bound of -1.
    return n == 0 ? 0 : std::clamp(cursors_.value(group.conversationId, 0), 0, n - 1);
}

// The pointer leads into groups_ and is valid only until groups_ is next assigned.
const SearchGroup* SearchResultsView::groupOf(const QString& conversationId) const
{
    for (const SearchGroup& g : groups_)
        if (g.conversationId == conversationId)
            return &g;
    return nullptr;
}

void SearchResultsView::redraw(bool all)
{
    // Makes a batch still waiting in the event loop recognise that its list is outdated.
    ++generation_;
    if (groups_.isEmpty()) {
        message_->setRole(ui::ColorRole::textSecondary);
        message_->setText(QStringLiteral("没有找到匹配的会话或消息"));
        // Only the pointers are dropped; the old widgets stay in the hidden list page until a
        // redraw with results takes them out.
        cards_.clear();
        stack_->setCurrentIndex(1);
        Q_EMIT shown();
        return;
    }
    // Holds back painting until the list is complete, so the half-built states in between don't
    // flicker.
    list_->setUpdatesEnabled(false);
    // A card may be the sender of the action that redraws: let it go once its event is over.
    while (QLayoutItem* item = listColumn_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout item but not its widget, so the two are disposed of
        // separately; the stretch has an item and no widget.
        delete item;
    }
    cards_.clear();
    int hits = 0;
    for (const SearchGroup& g : groups_)
        hits += int(g.hits.size());
    // Zero hits means that the groups matched by title alone, so the message count is left out.
    const QString summary = hits == 0
        ? QStringLiteral("找到 %1 个匹配会话").arg(groups_.size())
        : QStringLiteral("找到 %1 个会话 · %2 条消息").arg(groups_.size()).arg(hits);
    summary_ = new ui::Label(summary, ui::TextStyle::caption, ui::ColorRole::textSecondary, list_);
    summary_->setContentsMargins(4, 4, 4, 0);
    listColumn_->addWidget(summary_);
    // appendCards() continues from built_, so it has to start at 0 for the emptied layout.
    built_ = 0;
    // A redraw after a tap keeps every card (and so the scroll position) in place.
    appendCards(all ? int(groups_.size()) : kFirstCards);
    listColumn_->addStretch(1);
    list_->setUpdatesEnabled(true);
    stack_->setCurrentIndex(2);
    Q_EMIT shown();
    scheduleMore();
}

void SearchResultsView::appendCards(int count)
{
    // Cards go in before the closing stretch once the first ones are laid out.
    const int end = std::min(int(groups_.size()), built_ + count);
    for (; built_ < end; ++built_) {
        const SearchGroup& g = groups_[built_];
        auto* card = new SearchGroupCard(g, open_.contains(g.conversationId), clampedCursor(g), list_);
        // Each handler gets its own copy of the id, because groups_ can be replaced while the card
        // still exists.
        const QString id = g.conversationId;
        connect(card, &SearchGroupCard::toggleRequested, this, [this, id] { toggle(id); });
        connect(card, &SearchGroupCard::nextRequested, this, [this, id] { next(id); });
        connect(card, &SearchGroupCard::previousRequested, this, [this, id] { previous(id); });
        connect(card, &SearchGroupCard::jumpRequested, this,
            [this](const QString& conversationId, const QString& messageId) {
                if (onJump_)
                    onJump_(conversationId, messageId);
            });
        // The first batch runs before redraw() adds the stretch, so the last item is a widget and
        // the card goes at the end. In later batches the last item is the stretch, and the card
        // goes one place before it.
        const int stretch
            = listColumn_->count() > 0 && listColumn_->itemAt(listColumn_->count() - 1)->spacerItem() ? 1 : 0;
        listColumn_->insertWidget(listColumn_->count() - stretch, card);
        // Qt leaves a child hidden when it is added to a parent that is already visible, as
        // happens with the later batches.
        card->show();
        cards_ << card;
    }
}

void SearchResultsView::scheduleMore()
{
    if (built_ >= groups_.size())
        return;
    // The first cards show at once; the rest follow in small steps so that typing stays smooth.
    const int generation = generation_;
    // With `this` as context the timer is dropped if the view is destroyed. The generation check
    // also ends the chain, since only a current batch schedules the next one.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != generation_)
            return;
        appendCards(kMoreCards);
        scheduleMore();
    });
}

void SearchResultsView::toggle(const QString& conversationId)
{
    // remove() returns false when the id wasn't in the set, which means the card was closed and is
    // now opened.
    if (!open_.remove(conversationId))
        open_.insert(conversationId);
    redraw(true);
}

void SearchResultsView::next(const QString& conversationId)
{
    const SearchGroup* g = groupOf(conversationId);
    if (!g || g->hits.isEmpty())
        return;
    // Steps from the clamped position, not the stored one: a stored 7 with 3 hits counts as 2 and
    // stays at 2, the last hit.
    cursors_[conversationId] = std::min(clampedCursor(*g) + 1, int(g->hits.size()) - 1);
    redraw(true);
}

void SearchResultsView::previous(const QString& conversationId)
{
    const SearchGroup* g = groupOf(conversationId);
    if (!g || g->hits.isEmpty())
        return;
    // The same stored 7 with 3 hits counts as 2 and moves to 1, so the first press already has a
    // visible effect.
    cursors_[conversationId] = std::max(clampedCursor(*g) - 1, 0);
    redraw(true);
}
