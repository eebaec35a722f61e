/*
 * Holds the one state that the balance views draw, fed by a coroutine that reads balanceProvider
 * and emits changed() with the outcome. refresh() does not read by itself: it invalidates the
 * provider, and the callback registered in the constructor starts the read, so an invalidation
 * from elsewhere takes the same path. A generation counter lets overlapping reads settle on the
 * newest.
 */
#include "features/chat/ui/balance/balance_watch.h"

#include "ai/ai_client_error.h"
#include "base/di/provider_container.h"
#include "core/platform_compliance_config.h"
#include "features/chat/application/chat_error_wording.h"
#include "platform/url_opener.h"
#include "providers/ai_providers.h"

#include <QUrl>

namespace {

QString failureText(const std::exception_ptr& failure)
{
    // An exception_ptr does not reveal what it holds, so it is thrown again to sort it by type.
    try {
        std::rethrow_exception(failure);
    } catch (const AiClientError& error) {
        return error.text();
    } catch (...) {
        // Raw client texts are English and technical; users get the same wording as a failed send.
        return friendlyChatError(failure);
    }
}

} // namespace

BalanceWatch::BalanceWatch(di::ProviderContainer* container, QObject* parent)
    : QObject(parent)
    , container_(container)
{
    if (!container)
        return;
    container->onInvalidated(balanceProvider, this, [this](const QString&) { read(); });
    read();
}

bool BalanceWatch::offersTopUp() const
{
    return container_ && container_->read(platformComplianceProvider).showBalance;
}

void BalanceWatch::refresh()
{
    if (container_)
        container_->invalidate(balanceProvider);
}

QUrl BalanceWatch::topUpUrl()
{
    return QUrl(QStringLiteral("https://platform.deepseek.com/top_up"));
}

void BalanceWatch::openTopUp()
{
    const QUrl url = topUpUrl();
    if (!url.isValid() || !container_)
        return;
    try {
        const UrlOpener opener = container_->read(urlOpenerProvider);
        if (opener)
            opener(url);
    } catch (...) {
        // No way to open links here: the tile stays as it is.
    }
}

QCoro::Task<void> BalanceWatch::read()
{
    // The watch can be destroyed while the read is suspended, so after the co_await its members
    // are reached only through this guarded pointer.
    QPointer<BalanceWatch> self(this);
    QPointer<di::ProviderContainer> container = container_;
    if (!container)
        co_return;
    // When a refresh comes during read 1, read 2 raises the counter to 2; read 1 then resumes with
    // its own 1, finds the mismatch and ends without touching the state.
    const int generation = ++generation_;
    // The first read finds the state already at loading and so sends no signal, as does a read
    // that overtakes another.
    if (state_ != State::loading) {
        state_ = State::loading;
        Q_EMIT changed();
    }
    std::optional<AccountBalance> balance;
    std::exception_ptr failure;
    try {
        auto reading = container->readAsync(balanceProvider);
        balance = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != self->generation_)
        co_return;
    if (failure) {
        self->state_ = State::error;
        self->error_ = failureText(failure);
    } else if (balance) {
        self->state_ = State::balance;
        self->balance_ = *balance;
    } else {
        // Neither a value nor a failure: the views show this as a missing configuration.
        self->state_ = State::none;
    }
    // balance_ and error_ keep their old contents in the other states, so listeners must look at
    // the state first.
    Q_EMIT self->changed();
}
