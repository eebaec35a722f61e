#pragma once

#include "data/models/message_window.h"
#include "data/store/store_watch.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>

// A watch of one conversation's newest messages (see StoreWatch): reads the window once when
// started, again after the store's announcements go quiet, and at once when the request
// changes. value() holds the latest window after the first changed().
class MessageWindowWatch : public StoreWatch {
public:
    using Reader = std::function<QCoro::Task<MessageWindow>(MessageWindowRequest)>;

    MessageWindowWatch(Reader reader, MessageWindowRequest request, int quietMs, QObject* parent = nullptr);

    // Starts the first read; connect to the signals before calling it.
    void start() { startReading(); }
    // Asks for another window (more messages, other exclusions). The current value stays until
    // the new one has been read; an equal request reads nothing.
    void setRequest(MessageWindowRequest request);
    const MessageWindowRequest& request() const { return request_; }
    // Reads the window again now, without waiting for a quiet period.
    void refresh();

    bool hasValue() const { return hasValue_; }
    const MessageWindow& value() const { return value_; }

protected:
    void reread() override;

private:
    static QCoro::Task<void> readInto(QPointer<MessageWindowWatch> self, Reader reader,
        MessageWindowRequest request, quint64 sequence, quint64 heardAtIssue);
    void apply(quint64 sequence, MessageWindow window, quint64 heardAtIssue);

    Reader reader_;
    MessageWindowRequest request_;
    MessageWindow value_;
    bool hasValue_ = false;
    bool started_ = false;
    quint64 issued_ = 0;
    quint64 applied_ = 0;
};
