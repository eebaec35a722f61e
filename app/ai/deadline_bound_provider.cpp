/*
 * Passes calls on to the wrapped provider and alters only one of them: sendMessage lowers the
 * deadline in the options before it forwards them. The stored deadline is a fixed point in time,
 * so successive calls through one object share what is left of it rather than each getting a fresh
 * allowance.
 */
#include "ai/deadline_bound_provider.h"

#include <utility>

DeadlineBoundProvider::DeadlineBoundProvider(std::shared_ptr<AiProvider> inner, QDeadlineTimer deadline)
    : inner_(std::move(inner))
    , deadline_(deadline)
{
}

QString DeadlineBoundProvider::displayName() const
{
    return inner_->displayName();
}

QCoro::Task<AiResponse> DeadlineBoundProvider::sendMessage(
    QList<AiMessage> messages, AiRequestOptions options)
{
    // Held by the call: the job may drop this provider while the call still runs.
    const std::shared_ptr<AiProvider> inner = inner_;
    // The earlier deadline wins: with 30 s left here and 60 s in the options the call gets 30 s.
    if (deadline_ < options.deadline)
        options.deadline = deadline_;
    auto sending = inner->sendMessage(std::move(messages), std::move(options));
    AiResponse response = co_await std::move(sending);
    co_return response;
}

std::unique_ptr<AiChunkStream> DeadlineBoundProvider::sendMessageStream(
    QList<AiMessage> messages, AiRequestOptions options)
{
    return inner_->sendMessageStream(std::move(messages), std::move(options));
}

QCoro::Task<UploadedFile> DeadlineBoundProvider::uploadFile(QString path)
{
    const std::shared_ptr<AiProvider> inner = inner_;
    auto uploading = inner->uploadFile(std::move(path));
    UploadedFile file = co_await std::move(uploading);
    co_return file;
}
