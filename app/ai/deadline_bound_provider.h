#pragma once

#include "ai/ai_provider.h"

#include <QDeadlineTimer>

#include <memory>

// Another provider whose non-streamed calls all end by one deadline, whatever their own limits:
// the calls of a job that must be over by its own time (a turn of a conversation's memory queue),
// so that a job past its turn stops asking instead of running on beside the next one. Streamed
// calls and uploads go through unchanged.
class DeadlineBoundProvider : public AiProvider {
public:
    DeadlineBoundProvider(std::shared_ptr<AiProvider> inner, QDeadlineTimer deadline);

    QString displayName() const override;
    QCoro::Task<AiResponse> sendMessage(QList<AiMessage> messages, AiRequestOptions options) override;
    std::unique_ptr<AiChunkStream> sendMessageStream(
        QList<AiMessage> messages, AiRequestOptions options) override;
    QCoro::Task<UploadedFile> uploadFile(QString path) override;

private:
    std::shared_ptr<AiProvider> inner_;
    QDeadlineTimer deadline_;
};
