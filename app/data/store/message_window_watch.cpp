#include "data/store/message_window_watch.h"

#include <exception>
#include <utility>

MessageWindowWatch::MessageWindowWatch(
    Reader reader, MessageWindowRequest request, int quietMs, QObject* parent)
    : StoreWatch(quietMs, parent)
    , reader_(std::move(reader))
    , request_(std::move(request))
{
}

void MessageWindowWatch::setRequest(MessageWindowRequest request)
{
    if (request == request_)
        return;
    request_ = std::move(request);
    // Before the first read, the first read takes it.
    if (started_ && !isFinished())
        reread();
}

void MessageWindowWatch::refresh()
{
    if (started_ && !isFinished())
        reread();
}

void MessageWindowWatch::reread()
{
    started_ = true;
    const quint64 sequence = ++issued_;
    readInto(QPointer<MessageWindowWatch>(this), reader_, request_, sequence, announcementsHeard());
}

// Fire and forget: the frame holds only a guarded pointer, so deleting the watch while a read
// is in flight just drops that read's result.
QCoro::Task<void> MessageWindowWatch::readInto(QPointer<MessageWindowWatch> self, Reader reader,
    MessageWindowRequest request, quint64 sequence, quint64 heardAtIssue)
{
    QString error;
    try {
        auto task = reader(std::move(request));
        MessageWindow window = co_await std::move(task);
        if (self && !self->isFinished())
            self->apply(sequence, std::move(window), heardAtIssue);
        co_return;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (self && !self->isFinished())
        self->readFailed(error, heardAtIssue);
}

void MessageWindowWatch::apply(quint64 sequence, MessageWindow window, quint64 heardAtIssue)
{
    // Reads finish in the order they were issued (one worker queue); a late older answer must
    // never overwrite a newer one all the same.
    if (sequence < applied_)
        return;
    applied_ = sequence;
    value_ = std::move(window);
    hasValue_ = true;
    readSucceeded(heardAtIssue);
}
