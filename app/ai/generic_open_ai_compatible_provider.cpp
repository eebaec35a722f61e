/*
 * Turns chat messages into chat-completions requests, sends them through one shared HTTP client
 * and reads the replies, either whole or event by event. Both send paths start from the same
 * request body; the streaming one adds "stream" and has its events turned into chunks, the other
 * takes the text of the first choice. Images travel inside the messages as data URLs, which the
 * upload step makes from a local file without a request, so its result can serve as an attachment.
 * Model listing is a path of its own that asks up to twice and answers a failure with an empty
 * list.
 */
#include "ai/generic_open_ai_compatible_provider.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_client_error.h"
#include "ai/ai_http_chunk_stream.h"
#include "ai/ai_json_reading.h"
#include "ai/chat_completions.h"
#include "ai/chat_message_list.h"

#include <QFile>

using namespace std::chrono_literals;

namespace {

// Only images travel with this protocol: file ids of another service are left out.
Json contentOf(const AiMessage& message)
{
    // The prefix test is case-sensitive and keeps the order: of "file-1" and
    // "data:image/png;base64,AA" only the second is sent, and the first is dropped without an
    // error.
    QStringList images;
    for (const QString& attachment : message.attachments) {
        if (attachment.startsWith(QLatin1String("data:image/")))
            images.append(attachment);
    }
    return messageContent(message, images, [](const QString& image) {
        Json url = Json::object();
        url["url"] = image;
        Json part = Json::object();
        part["type"] = "image_url";
        part["image_url"] = std::move(url);
        return part;
    });
}

// The "data" list of a model-list reply; none when the reply does not carry one.
std::optional<Json> modelData(const AiHttpResult& result, bool strict)
{
    if (!result.json)
        return std::nullopt;
    const Json* data = aijson::member(*result.json, "data");
    if (!data)
        return std::nullopt;
    // A lenient caller gets the same answer for a "data" of the wrong type as for a missing one; a
    // strict caller gets an exception. fetchModels catches that exception, so for its callers both
    // end as no list.
    if (!data->is_array()) {
        if (strict)
            throw AiClientError(
                AiClientError::Kind::Format, QStringLiteral("FormatException: \"data\" is not a list"));
        return std::nullopt;
    }
    return *data;
}

} // namespace

GenericOpenAiCompatibleProvider::GenericOpenAiCompatibleProvider(QString apiKey, QString baseUrl,
    QString model, QString displayName, GenericOpenAiCompatibleProviderOptions options)
    : GenericOpenAiCompatibleProvider(std::move(apiKey), std::move(baseUrl), std::move(model),
        std::move(displayName), std::move(options), AiTimeouts {})
{
}

GenericOpenAiCompatibleProvider::GenericOpenAiCompatibleProvider(QString apiKey, QString baseUrl,
    QString model, QString displayName, GenericOpenAiCompatibleProviderOptions options, AiTimeouts timeouts)
    : m_model(std::move(model))
    , m_displayName(std::move(displayName))
    , m_timeouts(timeouts)
{
    // Request paths such as "/models" bring their own leading slash, so one trailing slash is
    // taken off the base: "/v1/" becomes "/v1". Further slashes stay.
    if (baseUrl.endsWith(QLatin1Char('/')))
        baseUrl.chop(1);
    // The client is shared rather than owned outright, so a stream or a suspended request can keep
    // it alive after this provider is gone. The base URL has to be trimmed before it is moved in
    // here.
    m_http = std::make_shared<AiHttpClient>(AiHttpClient::Settings {
        std::move(baseUrl), std::move(apiKey), std::move(options.authorizationCheck), timeouts.connect });
}

std::chrono::milliseconds GenericOpenAiCompatibleProvider::receiveTimeout() const
{
    return m_timeouts.scaled(std::chrono::minutes(3));
}

Json GenericOpenAiCompatibleProvider::buildRequestBody(
    const QString& model, const QList<AiMessage>& messages, const AiRequestOptions& options)
{
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = buildChatMessageList(messages, options, contentOf);
    // The search tool is added only when search is asked for and the model name contains
    // "deepseek" in any letter case, so "DeepSeek-Chat" gets it. For other model names the body
    // carries no "tools" entry even with search switched on.
    if (options.webSearch && model.toLower().contains(QLatin1String("deepseek"))) {
        Json tool = Json::object();
        tool["type"] = "deepseek_web_search";
        body["tools"] = Json::array({ std::move(tool) });
    }
    body["temperature"] = clampedTemperature(options.temperature);
    // An absent, zero or negative limit leaves "max_tokens" out of the body instead of sending a
    // value that allows no answer.
    if (options.maxTokens && *options.maxTokens > 0)
        body["max_tokens"] = *options.maxTokens;
    return body;
}

void GenericOpenAiCompatibleProvider::readStreamEvent(const Json& event, std::vector<AiStreamChunk>& chunks)
{
    // An event without choices, or with an empty list of them, adds no chunk and is no error.
    const Json* choices = aijson::listOrNull(aijson::member(event, "choices"), "choices");
    if (!choices || choices->empty())
        return;
    const Json& first = choices->front();
    if (!first.is_object())
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: the first choice should be a map, but is a %1")
                .arg(aijson::typeName(first)));
    // The piece is looked for under "delta" first and under "message" second, so a service that
    // puts a whole message into a streamed event is read too. A choice with neither adds nothing.
    const Json* delta = aijson::objectOrNull(aijson::member(first, "delta"), "delta");
    if (!delta)
        delta = aijson::objectOrNull(aijson::member(first, "message"), "message");
    if (!delta)
        return;
    appendDeltaPieces(*delta, chunks);
}

std::unique_ptr<AiChunkStream> GenericOpenAiCompatibleProvider::sendMessageStream(
    QList<AiMessage> messages, AiRequestOptions options)
{
    Json body = buildRequestBody(m_model, messages, options);
    body["stream"] = true;
    AiHttpRequest request = chatCompletionsRequest(jsonDump(body), receiveTimeout());

    AiHttpChunkStream::Behaviour behaviour;
    // The handler captures nothing and calls a static method, so the stream can go on reading
    // after the provider is destroyed.
    behaviour.handleEvent
        = [](const Json& event, std::vector<AiStreamChunk>& chunks) { readStreamEvent(event, chunks); };
    behaviour.skipMalformedEvents = true;
    behaviour.strictErrorBodyDecoding = true;
    return std::make_unique<AiHttpChunkStream>(m_http, std::move(request), std::move(behaviour));
}

QCoro::Task<AiResponse> GenericOpenAiCompatibleProvider::sendMessage(
    QList<AiMessage> messages, AiRequestOptions options)
{
    AiHttpRequest request
        = chatCompletionsRequest(jsonDump(buildRequestBody(m_model, messages, options)), receiveTimeout());
    // The request must exist before this step, because its receive time-out is one of the inputs,
    // next to the scaled answer limit and the caller's own deadline. The streaming path sets no
    // deadline on its request.
    request.deadline
        = callDeadline(request.receiveTimeout, m_timeouts.scaled(options.answerLimit), options.deadline);
    // This local copy keeps the client alive while the coroutine is suspended; after the wait no
    // member of the provider is read.
    std::shared_ptr<AiHttpClient> http = m_http;
    const AiHttpResult result = co_await http->fetch(std::move(request));
    AiResponse response;
    // A blank body counts as an empty answer, so it is tested before the JSON is looked at.
    if (result.body.trimmed().isEmpty())
        co_return response;
    const Json& reply = aijson::replyOf(result.json, "reply");
    response.content = aijson::firstChoiceContent(reply);
    co_return response;
}

QCoro::Task<UploadedFile> GenericOpenAiCompatibleProvider::uploadFile(QString path)
{
    static const QStringList imageExtensions
        = { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"),
              QStringLiteral("webp"), QStringLiteral("bmp"), QStringLiteral("heic") };
    const QString extension = pathExtension(path);
    // The extension alone decides; the file's content is not examined. An unsupported file is
    // refused before it is opened.
    if (!imageExtensions.contains(extension))
        throw AiClientError(AiClientError::Kind::UnsupportedOperation,
            m_displayName + QStringLiteral(" 仅支持图片，不支持文件「") + path + QStringLiteral("」"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AiClientError(AiClientError::Kind::FileSystem,
            QStringLiteral("FileSystemException: Cannot open file, path = '%1'").arg(path));
    // The whole file is held in memory and then encoded, which turns 3 bytes into 4 characters: a
    // 3 MB image becomes about 4 MB of text in the request.
    const QByteArray bytes = file.readAll();
    // The media type is spelled "jpeg", so "a.jpg" yields an id starting with
    // "data:image/jpeg;base64,". contentOf recognises attachments by the "data:image/" part of
    // that id.
    const QString subtype = extension == QLatin1String("jpg") ? QStringLiteral("jpeg") : extension;
    UploadedFile uploaded;
    uploaded.id = QStringLiteral("data:image/") + subtype + QStringLiteral(";base64,")
        + QString::fromLatin1(bytes.toBase64());
    uploaded.name = pathBaseName(path);
    uploaded.mimeType = QStringLiteral("image/") + subtype;
    co_return uploaded;
}

QStringList GenericOpenAiCompatibleProvider::chatModelIds(const QStringList& ids)
{
    static const QStringList excluded
        = { QStringLiteral("embedding"), QStringLiteral("rerank"), QStringLiteral("text-to-image"),
              QStringLiteral("text-to-video"), QStringLiteral("tts"), QStringLiteral("speech"),
              QStringLiteral("whisper"), QStringLiteral("stable-diffusion"), QStringLiteral("flux") };
    QStringList result;
    for (const QString& id : ids) {
        // Words are searched anywhere in the lower-cased id, so "My-Embedding-1" is dropped for
        // "embedding". Ids that pass keep their own spelling, order and repeats.
        if (id.isEmpty())
            continue;
        const QString lower = id.toLower();
        if (std::none_of(
                excluded.begin(), excluded.end(), [&](const QString& word) { return lower.contains(word); }))
            result.append(id);
    }
    return result;
}

QCoro::Task<QStringList> GenericOpenAiCompatibleProvider::fetchModels()
{
    // Everything the two requests need is copied first: the listing may outlive this client.
    std::shared_ptr<AiHttpClient> http = m_http;
    const std::chrono::milliseconds timeout = receiveTimeout();
    const std::chrono::milliseconds answerLimit = m_timeouts.scaled(AiCallLimits::accountQuery);
    std::optional<Json> data;
    try {
        AiHttpRequest request;
        request.path = QStringLiteral("/models");
        // The first request asks for text models only; when it fails or lists nothing, the second
        // one below asks without the filter.
        request.query.addQueryItem(QStringLiteral("type"), QStringLiteral("text"));
        request.receiveTimeout = timeout;
        request.deadline = callDeadline(timeout, answerLimit);
        const AiHttpResult result = co_await http->fetch(std::move(request));
        data = modelData(result, false);
    } catch (...) {
        data.reset();
    }
    if (!data || data->empty()) {
        data.reset();
        try {
            AiHttpRequest request;
            request.path = QStringLiteral("/models");
            request.receiveTimeout = timeout;
            // The deadline is worked out anew, so time spent on the first request is not taken
            // from the second.
            request.deadline = callDeadline(timeout, answerLimit);
            const AiHttpResult result = co_await http->fetch(std::move(request));
            data = modelData(result, true);
        } catch (...) {
            data.reset();
        }
    }
    QStringList ids;
    if (!data)
        co_return ids;
    for (const Json& element : *data) {
        const Json* id = element.is_object() ? aijson::member(element, "id") : nullptr;
        // An element that is no object or has no id becomes an empty string, which chatModelIds
        // then drops.
        ids.append(id ? aijson::toText(*id) : QString());
    }
    co_return chatModelIds(ids);
}
