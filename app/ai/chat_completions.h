#pragma once

#include "ai/ai_http_client.h"
#include "ai/ai_message.h"
#include "ai/ai_stream_chunk.h"
#include "base/json.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

// What both clients share of the chat-completions protocol.

// The end of one non-streamed exchange: the time the service may take to begin its answer (the
// receive time-out) and then `answerLimit` from now, or `latest` when that comes first. Both
// durations as the client scales them.
QDeadlineTimer callDeadline(std::chrono::milliseconds receiveTimeout, std::chrono::milliseconds answerLimit,
    QDeadlineTimer latest = QDeadlineTimer(QDeadlineTimer::Forever));

// A POST of `body` to "/chat/completions".
AiHttpRequest chatCompletionsRequest(QByteArray body, std::chrono::milliseconds receiveTimeout);

// A message's "content": its text alone without attachments, else a list of the text part
// followed by one part per attachment in order (`partFor` builds the client's own part).
Json messageContent(const AiMessage& message, const QStringList& attachments,
    const std::function<Json(const QString&)>& partFor);

// The pieces of one delta object: a non-empty "reasoning_content" as a ThinkingChunk, then a
// non-empty "content" as an AnswerChunk. Either of another type than string raises AiClientError.
void appendDeltaPieces(const Json& delta, std::vector<AiStreamChunk>& chunks);
