#pragma once

#include "ai/ai_message.h"
#include "ai/ai_provider.h"
#include "ai/ai_request_options.h"
#include "ai/ai_response.h"
#include "ai/uploaded_file.h"
#include "support/fake_stream_feed.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// An AiProvider whose answers a test scripts, for the code that drives a provider (chat runners,
// memory work, compression) without a server in between. Every call is recorded.
//
// Streams: each sendMessageStream() takes the first queued feed; with none queued, the stream
// handler makes one; with neither, the stream fails at its first next(). Non-streamed replies and
// uploads work alike. Every answer arrives from the event loop, as a real exchange's would.
class FakeAiProvider : public AiProvider {
public:
    struct Call {
        QList<AiMessage> messages;
        AiRequestOptions options;
    };
    // One scripted answer of sendMessage: a content, or the failure to raise.
    struct Reply {
        std::optional<QString> content;
        std::exception_ptr error;
        std::chrono::milliseconds after {};
    };
    using StreamHandler = std::function<std::shared_ptr<FakeStreamFeed>(const Call&)>;
    // May throw to fail the call.
    using ReplyHandler = std::function<QString(const Call&)>;
    using UploadHandler = std::function<UploadedFile(const QString& path)>;

    explicit FakeAiProvider(QString displayName = QStringLiteral("测试服务"));

    QString displayName() const override { return m_displayName; }

    // A new feed for the next stream, to script before or while it is read.
    std::shared_ptr<FakeStreamFeed> enqueueStream();
    void setStreamHandler(StreamHandler handler) { m_streamHandler = std::move(handler); }

    void enqueueReply(const QString& content, std::chrono::milliseconds after = {});
    void enqueueReplyError(std::exception_ptr error, std::chrono::milliseconds after = {});
    template <typename E> void enqueueReplyError(E error, std::chrono::milliseconds after = {})
    {
        enqueueReplyError(std::make_exception_ptr(std::move(error)), after);
    }
    void setReplyHandler(ReplyHandler handler) { m_replyHandler = std::move(handler); }

    // Without a handler an upload answers the id "fake-file-<n>" (n counts from 1), the path's base
    // name and no media type.
    void setUploadHandler(UploadHandler handler) { m_uploadHandler = std::move(handler); }

    const QList<Call>& streamCalls() const { return m_streamCalls; }
    // The feeds handed out, in the order of the streamed calls (also those of the handler).
    const QList<std::shared_ptr<FakeStreamFeed>>& streams() const { return m_streams; }
    const QList<Call>& replyCalls() const { return m_replyCalls; }
    const QStringList& uploads() const { return m_uploads; }

    using AiProvider::sendMessage;
    QCoro::Task<AiResponse> sendMessage(QList<AiMessage> messages, AiRequestOptions options) override;
    std::unique_ptr<AiChunkStream> sendMessageStream(
        QList<AiMessage> messages, AiRequestOptions options) override;
    QCoro::Task<UploadedFile> uploadFile(QString path) override;

private:
    QString m_displayName;
    std::deque<std::shared_ptr<FakeStreamFeed>> m_queuedStreams;
    std::deque<Reply> m_queuedReplies;
    StreamHandler m_streamHandler;
    ReplyHandler m_replyHandler;
    UploadHandler m_uploadHandler;
    QList<Call> m_streamCalls;
    QList<std::shared_ptr<FakeStreamFeed>> m_streams;
    QList<Call> m_replyCalls;
    QStringList m_uploads;
};
