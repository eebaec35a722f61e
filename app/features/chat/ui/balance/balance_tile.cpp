/*
 * Fills a list row with the account balance from a BalanceWatch that the tile owns as a child
 * object. Clicks go straight to the watch, and its changed signal leads back to update_(), which
 * works out the texts and the visible controls. The tile keeps no copy of the state, so update_()
 * can run at any time.
 */
#include "features/chat/ui/balance/balance_tile.h"

#include "features/chat/ui/balance/balance_watch.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/spinner.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

BalanceTile::BalanceTile(di::ProviderContainer* container, QWidget* parent)
    : QWidget(parent)
    , watch_(new BalanceWatch(container, this))
    , row_(new ui::ListRow(ui::Icon::database, QStringLiteral("余额")))
    , refresh_(new ui::IconButton(ui::Icon::refresh, QStringLiteral("刷新余额")))
    , spinner_(new ui::Spinner(18))
{
    setObjectName(QStringLiteral("BalanceTile"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The row was created without a parent; adding it to the layout makes it a child of the tile,
    // which then deletes it.
    column->addWidget(row_);
    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(4);
    // Asked once, at construction. Without the offer topUp_ stays null, and callers of
    // topUpButton() must allow for that.
    if (watch_->offersTopUp()) {
        topUp_ = new ui::IconButton(ui::Icon::add, QStringLiteral("前往 DeepSeek 充值"));
        topUp_->setObjectName(QStringLiteral("BalanceTopUp"));
        topUp_->setRole(ui::ColorRole::primary);
        connect(topUp_, &QAbstractButton::clicked, watch_, &BalanceWatch::openTopUp);
        controls->addWidget(topUp_);
    }
    refresh_->setObjectName(QStringLiteral("BalanceRefresh"));
    connect(refresh_, &QAbstractButton::clicked, watch_, &BalanceWatch::refresh);
    controls->addWidget(refresh_);
    controls->addWidget(spinner_);
    row_->setTrailing(trailing);
    // An error text can be long: one line, cut with an ellipsis.
    row_->subtitleLabel()->setWordWrap(false);
    row_->subtitleLabel()->setElided(true);
    connect(watch_, &BalanceWatch::changed, this, &BalanceTile::update_);
    // The watch began reading in its own constructor, before the connection above existed, so the
    // present state is shown once by hand.
    update_();
}

void BalanceTile::update_()
{
    const BalanceWatch::State state = watch_->state();
    // Refresh and spinner are not visible together: loading shows the spinner, a result or an
    // error shows the button, and `none` shows neither.
    refresh_->setVisible(state == BalanceWatch::State::balance || state == BalanceWatch::State::error);
    spinner_->setVisible(state == BalanceWatch::State::loading);
    switch (state) {
    case BalanceWatch::State::none:
        row_->setTitle(QStringLiteral("余额"));
        row_->setSubtitle(QStringLiteral("配置 API Key 后可查询"));
        break;
    case BalanceWatch::State::balance:
        row_->setTitle(watch_->balance().display());
        // The amount stays in the title even when the account cannot be used; only the note below
        // it changes.
        row_->setSubtitle(watch_->balance().isAvailable ? QStringLiteral("DeepSeek 账户余额")
                                                        : QStringLiteral("余额不足或账户不可用"));
        refresh_->setToolTip(QStringLiteral("刷新余额"));
        break;
    case BalanceWatch::State::error:
        row_->setTitle(QStringLiteral("余额获取失败"));
        row_->setSubtitle(watch_->errorText());
        // Cleared here and set again in the balance case. The other two states can leave the
        // tooltip alone, as the button is hidden in them.
        refresh_->setToolTip(QString());
        break;
    case BalanceWatch::State::loading:
        row_->setTitle(QStringLiteral("余额加载中…"));
        // Removes the note of the state before, which would otherwise stand under the loading
        // title.
        row_->setSubtitle(QString());
        break;
    }
}
