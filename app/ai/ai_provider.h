#pragma once

#include "ai/ai_chunk_stream.h"
#include "ai/ai_message.h"
#include "ai/ai_request_options.h"
#include "ai/ai_response.h"
#include "ai/uploaded_file.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

// One chat service. Each call is one HTTP exchange built from its arguments: no retries, no
// cache, no conversation kept. Failures are AiRequestError (the exchange) or AiClientError (a
// local file, an unsupported operation, a reply the client cannot read).
class AiProvider {
public:
    virtual ~AiProvider() = default;

    // The service's name as shown in messages.
    virtual QString displayName() const = 0;

    // One non-streamed chat request; default options when none are given.
    virtual QCoro::Task<AiResponse> sendMessage(QList<AiMessage> messages, AiRequestOptions options) = 0;
    QCoro::Task<AiResponse> sendMessage(QList<AiMessage> messages)
    {
        return sendMessage(std::move(messages), AiRequestOptions {});
    }

    // A streamed chat request, sent when the stream is first read.
    virtual std::unique_ptr<AiChunkStream> sendMessageStream(
        QList<AiMessage> messages, AiRequestOptions options)
        = 0;

    // Prepares a local file for a later message's attachments.
    virtual QCoro::Task<UploadedFile> uploadFile(QString path) = 0;
};
