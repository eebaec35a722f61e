/*
 * Builds the parts of a chat-completions exchange: deadline, POST request, message content and
 * streamed pieces. The caller supplies the finished body and, through a callback, the form of each
 * attachment part. Reading a delta only appends to the caller's list, so pieces from successive
 * deltas stay in order.
 */
#include "ai/chat_completions.h"

#include "ai/ai_json_reading.h"

#include <optional>

QDeadlineTimer callDeadline(
    std::chrono::milliseconds receiveTimeout, std::chrono::milliseconds answerLimit, QDeadlineTimer latest)
{
    // With a receive time-out of 60 s and an answer limit of 120 s the call ends 180 s from now,
    // unless `latest` is nearer.
    const QDeadlineTimer own(receiveTimeout + answerLimit, Qt::PreciseTimer);
    return latest < own ? latest : own;
}

AiHttpRequest chatCompletionsRequest(QByteArray body, std::chrono::milliseconds receiveTimeout)
{
    AiHttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/chat/completions");
    request.jsonBody = std::move(body);
    request.receiveTimeout = receiveTimeout;
    return request;
}

Json messageContent(const AiMessage& message, const QStringList& attachments,
    const std::function<Json(const QString&)>& partFor)
{
    if (attachments.isEmpty())
        return message.content;
    Json parts = Json::array();
    Json text = Json::object();
    text["type"] = "text";
    text["text"] = message.content;
    parts.push_back(std::move(text));
    for (const QString& attachment : attachments)
        parts.push_back(partFor(attachment));
    return parts;
}

void appendDeltaPieces(const Json& delta, std::vector<AiStreamChunk>& chunks)
{
    const std::optional<QString> reasoning
        = aijson::stringOrNull(aijson::member(delta, "reasoning_content"), "reasoning_content");
    // Both fields are read before either is appended, so a "content" of the wrong type raises with
    // `chunks` still unchanged.
    const std::optional<QString> content = aijson::stringOrNull(aijson::member(delta, "content"), "content");
    if (reasoning && !reasoning->isEmpty())
        chunks.emplace_back(ThinkingChunk { *reasoning });
    if (content && !content->isEmpty())
        chunks.emplace_back(AnswerChunk { *content });
}
