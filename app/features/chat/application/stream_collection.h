#pragma once

#include "ai/ai_citation.h"
#include "ai/ai_message.h"
#include "ai/ai_request_options.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class AiProvider;
class ChatCancelToken;

// What one streamed attempt produced. `failure` holds the error that ended it early; a stop is
// not a failure, and what arrived before it is kept.
struct CollectedStream {
    QString answer;
    QString reasoning;
    QList<AiCitation> citations;
    std::exception_ptr failure;
};

// Called with the whole text so far each time a piece arrives.
struct StreamProgress {
    std::function<void(const QString& reasoning)> onReasoning;
    std::function<void(const QString& answer)> onAnswer;
};

// Runs one streamed request to its end under the send's stop token: the token can cancel the
// stream while it runs, and pieces arriving after a stop are dropped. Never throws; a failure
// comes back in the result so the caller can decide on a fallback and try again.
QCoro::Task<CollectedStream> collectStream(std::shared_ptr<AiProvider> provider, QList<AiMessage> messages,
    AiRequestOptions options, std::shared_ptr<ChatCancelToken> token, StreamProgress progress);
