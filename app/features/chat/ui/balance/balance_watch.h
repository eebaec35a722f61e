#pragma once

#include "ai/account_balance.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace di {
class ProviderContainer;
}
class QWidget;

// What the balance views show, read from balanceProvider and re-read whenever it is dropped.
// Asking again is invalidating the provider (refresh()); nothing retries by itself.
class BalanceWatch : public QObject {
    Q_OBJECT
public:
    enum class State { loading, none, balance, error };

    explicit BalanceWatch(di::ProviderContainer* container, QObject* parent = nullptr);

    State state() const { return state_; }
    const AccountBalance& balance() const { return balance_; }
    QString errorText() const { return error_; }
    // Whether this edition offers the top-up page.
    bool offersTopUp() const;

    void refresh();
    // The DeepSeek console's top-up page in the browser; a failure is swallowed.
    void openTopUp();
    static QUrl topUpUrl();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> read();

    QPointer<di::ProviderContainer> container_;
    State state_ = State::loading;
    AccountBalance balance_;
    QString error_;
    int generation_ = 0;
};
