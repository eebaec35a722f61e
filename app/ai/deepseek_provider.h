#pragma once

#include "ai/account_balance.h"
#include "ai/ai_citation.h"
#include "ai/ai_http_client.h"
#include "ai/ai_provider.h"
#include "ai/ai_timeouts.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// The official service's address is part of the build; tests pass their local server instead.
#ifndef MORROWICK_DEEPSEEK_BASE_URL
#define MORROWICK_DEEPSEEK_BASE_URL "https://api.deepseek.com"
#endif

struct DeepSeekProviderOptions {
    QString model = QStringLiteral("deepseek-flash");
    AuthorizationCheck authorizationCheck;
    QString baseUrl = QStringLiteral(MORROWICK_DEEPSEEK_BASE_URL);
};

// The client of the DeepSeek official API: chat with thinking, web search, uploaded files and
// citations, plus the account-side calls (upload, model list, balance, connection test).
class DeepSeekProvider : public AiProvider {
public:
    explicit DeepSeekProvider(QString apiKey, DeepSeekProviderOptions options = {});
    // For tests that need shorter time-outs.
    DeepSeekProvider(QString apiKey, DeepSeekProviderOptions options, AiTimeouts timeouts);

    static QString officialBaseUrl();
    static QString officialHost();

    QString displayName() const override;
    QString model() const { return m_model; }

    // The chat request body without "stream".
    static Json buildRequestBody(
        const QString& model, const QList<AiMessage>& messages, const AiRequestOptions& options);
    // Citations from a reply's "annotations"; throws AiClientError on a value of the wrong type.
    static QList<AiCitation> parseAnnotations(const Json& annotations);
    // Receive time-out for a chat body of this many UTF-16 code units.
    static std::chrono::seconds receiveTimeoutForBodyLength(qsizetype length);
    // Reads one stream event; `citationsDone` carries the once-per-reply citation rule.
    static void readStreamEvent(const Json& event, bool& citationsDone, std::vector<AiStreamChunk>& chunks);

    using AiProvider::sendMessage;
    QCoro::Task<AiResponse> sendMessage(QList<AiMessage> messages, AiRequestOptions options) override;
    std::unique_ptr<AiChunkStream> sendMessageStream(
        QList<AiMessage> messages, AiRequestOptions options) override;
    QCoro::Task<UploadedFile> uploadFile(QString path) override;

    QCoro::Task<QStringList> fetchModels();
    QCoro::Task<AccountBalance> fetchBalance();
    // Nothing when the service answered; otherwise a text for the user. Never throws.
    QCoro::Task<std::optional<QString>> testConnection();

    // The balance from a reply of "/user/balance".
    static AccountBalance parseBalance(const Json& reply);
    // The user text for a failed connection test.
    static QString connectionTestText(const std::exception_ptr& failure);

private:
    std::chrono::milliseconds scaled(std::chrono::milliseconds duration) const;

    QString m_model;
    AiTimeouts m_timeouts;
    std::shared_ptr<AiHttpClient> m_http;
};
