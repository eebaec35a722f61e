#pragma once

#include "ai/ai_http_client.h"
#include "ai/ai_provider.h"
#include "ai/ai_timeouts.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

struct GenericOpenAiCompatibleProviderOptions {
    AuthorizationCheck authorizationCheck;
};

// The client of any OpenAI chat-completions service at a user-entered base URL. It reads
// reasoning text when the service streams it, never citations, and is lenient about events it
// cannot read (other services put all kinds of things into their streams).
class GenericOpenAiCompatibleProvider : public AiProvider {
public:
    GenericOpenAiCompatibleProvider(QString apiKey, QString baseUrl, QString model, QString displayName,
        GenericOpenAiCompatibleProviderOptions options = {});
    // For tests that need shorter time-outs.
    GenericOpenAiCompatibleProvider(QString apiKey, QString baseUrl, QString model, QString displayName,
        GenericOpenAiCompatibleProviderOptions options, AiTimeouts timeouts);

    QString displayName() const override { return m_displayName; }
    QString model() const { return m_model; }

    // The chat request body without "stream".
    static Json buildRequestBody(
        const QString& model, const QList<AiMessage>& messages, const AiRequestOptions& options);
    static void readStreamEvent(const Json& event, std::vector<AiStreamChunk>& chunks);
    // The chat-model ids among a list of model ids (drops embedding, speech, image models...).
    static QStringList chatModelIds(const QStringList& ids);

    using AiProvider::sendMessage;
    QCoro::Task<AiResponse> sendMessage(QList<AiMessage> messages, AiRequestOptions options) override;
    std::unique_ptr<AiChunkStream> sendMessageStream(
        QList<AiMessage> messages, AiRequestOptions options) override;
    // Turns a local image into a data URL; nothing is sent.
    QCoro::Task<UploadedFile> uploadFile(QString path) override;

    // The service's chat-model ids; an empty list on any failure.
    QCoro::Task<QStringList> fetchModels();

private:
    std::chrono::milliseconds receiveTimeout() const;

    QString m_model;
    QString m_displayName;
    AiTimeouts m_timeouts;
    std::shared_ptr<AiHttpClient> m_http;
};
