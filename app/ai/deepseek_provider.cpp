/*
 * Talks to the chat completions service over one shared HTTP client: it builds JSON bodies, sends
 * them and turns replies into the app's types. Chat calls share buildRequestBody and differ in
 * delivery: sendMessage waits for one whole reply, while sendMessageStream hands readStreamEvent
 * to a stream that feeds it event by event. The account calls each build a small request, set its
 * time limits and read the reply with checks on its JSON types. The coroutines copy m_http into a
 * local before they suspend and read no member afterwards, so a call can outlive the provider that
 * began it.
 */
#include "ai/deepseek_provider.h"

#include "ai/ai_call_limits.h"
#include "ai/ai_client_error.h"
#include "ai/ai_http_chunk_stream.h"
#include "ai/ai_json_reading.h"
#include "ai/chat_completions.h"
#include "ai/chat_message_list.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpPart>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

const QString purposeUserData = QStringLiteral("user_data");
const QString purposeTextRecognition = QStringLiteral("text_recognition");

QString uploadPurpose(const QString& path)
{
    static const QStringList documents
        = { QStringLiteral("pdf"), QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("ppt"),
              QStringLiteral("pptx"), QStringLiteral("xls"), QStringLiteral("xlsx") };
    // Images and everything else go as user data; only office documents and PDFs are read by
    // text recognition.
    return documents.contains(pathExtension(path)) ? purposeTextRecognition : purposeUserData;
}

// Given to buildChatMessageList as the callback that shapes one message's content. The inner
// function decides only how an uploaded file is referred to: by its id, never by its bytes, so the
// upload must have finished before the message is built.
Json contentOf(const AiMessage& message)
{
    return messageContent(message, message.attachments, [](const QString& fileId) {
        Json file = Json::object();
        file["type"] = "file";
        file["file_id"] = fileId;
        return file;
    });
}

// Case is ignored and an unknown or empty value falls back to "high": "MAX" gives "max", "medium"
// gives "high".
QString effortOf(const QString& effort)
{
    const QString lower = effort.toLower();
    if (lower == QLatin1String("low") || lower == QLatin1String("high") || lower == QLatin1String("max"))
        return lower;
    return QStringLiteral("high");
}

// The first of `keys` that the object holds with a non-null value.
const Json* firstOf(const Json& object, std::initializer_list<const char*> keys)
{
    // The order of the keys is their priority. With "title" and "name", a null title falls through
    // to the name, but an empty title string still counts as found and hides it.
    for (const char* key : keys) {
        if (const Json* value = aijson::member(object, key))
            return value;
    }
    return nullptr;
}

} // namespace

DeepSeekProvider::DeepSeekProvider(QString apiKey, DeepSeekProviderOptions options)
    : DeepSeekProvider(std::move(apiKey), std::move(options), AiTimeouts {})
{
}

// The key, base address and authorization check move into the HTTP client and are not kept here;
// only the model name and the time-outs stay with the provider.
DeepSeekProvider::DeepSeekProvider(QString apiKey, DeepSeekProviderOptions options, AiTimeouts timeouts)
    : m_model(std::move(options.model))
    , m_timeouts(timeouts)
    , m_http(std::make_shared<AiHttpClient>(AiHttpClient::Settings { std::move(options.baseUrl),
          std::move(apiKey), std::move(options.authorizationCheck), timeouts.connect }))
{
}

QString DeepSeekProvider::officialBaseUrl()
{
    return QStringLiteral(MORROWICK_DEEPSEEK_BASE_URL);
}

QString DeepSeekProvider::officialHost()
{
    return QUrl(officialBaseUrl()).host();
}

QString DeepSeekProvider::displayName() const
{
    return QStringLiteral("DeepSeek");
}

std::chrono::milliseconds DeepSeekProvider::scaled(std::chrono::milliseconds duration) const
{
    return m_timeouts.scaled(duration);
}

Json DeepSeekProvider::buildRequestBody(
    const QString& model, const QList<AiMessage>& messages, const AiRequestOptions& options)
{
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = buildChatMessageList(messages, options, contentOf);
    Json thinking = Json::object();
    thinking["type"] = options.thinking ? "enabled" : "disabled";
    body["thinking"] = std::move(thinking);
    // Exactly one of the two keys is sent: effort with thinking on, temperature with it off. A
    // temperature set by the caller therefore has no effect on a thinking request.
    if (options.thinking)
        body["reasoning_effort"] = effortOf(options.reasoningEffort);
    else
        body["temperature"] = clampedTemperature(options.temperature);
    if (options.webSearch) {
        Json tool = Json::object();
        tool["type"] = "deepseek_web_search";
        body["tools"] = Json::array({ std::move(tool) });
    }
    // An absent, zero or negative limit leaves the key out, so the request itself sets no cap.
    if (options.maxTokens && *options.maxTokens > 0)
        body["max_tokens"] = *options.maxTokens;
    return body;
}

std::chrono::seconds DeepSeekProvider::receiveTimeoutForBodyLength(qsizetype length)
{
    // Both bounds are inclusive: 200000 units get 120 s, 200001 get 300 s, and 800001 get 600 s.
    if (length <= 200000)
        return 120s;
    if (length <= 800000)
        return 300s;
    return 600s;
}

QList<AiCitation> DeepSeekProvider::parseAnnotations(const Json& annotations)
{
    QList<AiCitation> citations;
    const Json* list = aijson::listOrNull(&annotations, "annotations");
    if (!list)
        return citations;
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        // The details may sit in a nested object or directly in the element. The first key that
        // holds an object wins; a plain string does not count, so {"url": "u"} keeps the element
        // itself as the source and its link is still found below.
        const Json* source = &element;
        for (const char* key : { "url_citation", "search_result", "url" }) {
            auto it = element.find(key);
            if (it != element.end() && it->is_object()) {
                source = &*it;
                break;
            }
        }
        AiCitation citation;
        const Json* title = firstOf(*source, { "title", "name" });
        const Json* url = firstOf(*source, { "url", "link" });
        citation.title = title ? aijson::toText(*title).trimmed() : QString();
        citation.url = url ? aijson::toText(*url).trimmed() : QString();
        if (const Json* snippet = aijson::member(*source, "snippet"))
            citation.snippet = aijson::toText(*snippet);
        // The positions are looked up apart from the other fields: first beside the title and
        // link, then on the outer element. {"url_citation": {"url": "u"}, "start_index": 3}
        // therefore still gives 3. Each end falls back on its own.
        const Json* start = aijson::member(*source, "start_index");
        if (!start)
            start = aijson::member(element, "start_index");
        const Json* end = aijson::member(*source, "end_index");
        if (!end)
            end = aijson::member(element, "end_index");
        citation.startIndex = aijson::integerOrNull(start, "start_index");
        citation.endIndex = aijson::integerOrNull(end, "end_index");
        // A citation needs a title or a link; a snippet alone is dropped. With only a link, the
        // link doubles as the title, so each entry in the result has a title that is not empty.
        if (citation.title.isEmpty() && citation.url.isEmpty())
            continue;
        if (citation.title.isEmpty())
            citation.title = citation.url;
        citations.append(std::move(citation));
    }
    return citations;
}

void DeepSeekProvider::readStreamEvent(
    const Json& event, bool& citationsDone, std::vector<AiStreamChunk>& chunks)
{
    const Json* choices = aijson::listOrNull(aijson::member(event, "choices"), "choices");
    if (!choices)
        return;
    // An event without a choices list is passed over, but an empty list ends the reading with an
    // error.
    if (choices->empty())
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: an event holds an empty \"choices\" list"));
    const Json* choice = aijson::objectOrNull(&choices->front(), "first choice");
    if (!choice)
        return;
    // Text pieces are added before the citation check below, so they keep arriving after the
    // citations are done, and within one event they come ahead of the citations.
    const Json* delta = aijson::objectOrNull(aijson::member(*choice, "delta"), "delta");
    if (delta)
        appendDeltaPieces(*delta, chunks);
    if (citationsDone)
        return;
    const Json* message = aijson::objectOrNull(aijson::member(*choice, "message"), "message");
    const Json* annotations = nullptr;
    // A message object takes precedence as the place for annotations; the delta's are consulted
    // only when the event has no message at all.
    if (message)
        annotations = aijson::member(*message, "annotations");
    else if (delta)
        annotations = aijson::member(*delta, "annotations");
    if (!annotations)
        return;
    QList<AiCitation> citations = parseAnnotations(*annotations);
    // The flag stays unset when nothing usable was parsed, so a later event can still deliver the
    // citations. Once a non-empty list has been passed on, later ones are ignored.
    if (citations.isEmpty())
        return;
    citationsDone = true;
    chunks.emplace_back(CitationsChunk { std::move(citations) });
}

std::unique_ptr<AiChunkStream> DeepSeekProvider::sendMessageStream(
    QList<AiMessage> messages, AiRequestOptions options)
{
    Json body = buildRequestBody(m_model, messages, options);
    body["stream"] = true;
    // The time-out goes by UTF-16 units, not by the bytes sent: 250000 Chinese characters fall in
    // the 300 s tier on their own count, although they take about 750000 bytes in UTF-8.
    const QString text = jsonDumpString(body);
    AiHttpRequest request
        = chatCompletionsRequest(text.toUtf8(), scaled(receiveTimeoutForBodyLength(text.size())));

    AiHttpChunkStream::Behaviour behaviour;
    // The flag lives inside the mutable lambda, so each stream starts with its own false value and
    // keeps it between events. The lambda captures nothing of the provider, which may be gone
    // while the stream is still read.
    behaviour.handleEvent
        = [citationsDone = false](const Json& event, std::vector<AiStreamChunk>& chunks) mutable {
              readStreamEvent(event, citationsDone, chunks);
          };
    behaviour.skipMalformedEvents = false;
    behaviour.strictErrorBodyDecoding = false;
    return std::make_unique<AiHttpChunkStream>(m_http, std::move(request), std::move(behaviour));
}

QCoro::Task<AiResponse> DeepSeekProvider::sendMessage(QList<AiMessage> messages, AiRequestOptions options)
{
    const QString text = jsonDumpString(buildRequestBody(m_model, messages, options));
    AiHttpRequest request
        = chatCompletionsRequest(text.toUtf8(), scaled(receiveTimeoutForBodyLength(text.size())));
    // Computed from the receive time-out already in the request, the caller's answer limit and the
    // caller's own deadline, so it has to follow the line that builds the request and come before
    // the request is moved away.
    request.deadline = callDeadline(request.receiveTimeout, scaled(options.answerLimit), options.deadline);
    // The local copy keeps the client alive across the suspension even if the provider is
    // destroyed meanwhile. The other coroutines here do the same.
    std::shared_ptr<AiHttpClient> http = m_http;
    const AiHttpResult result = co_await http->fetch(std::move(request));
    // A blank body gets its own error instead of passing as an answer with empty content.
    if (result.body.trimmed().isEmpty())
        throw AiClientError(
            AiClientError::Kind::Format, QStringLiteral("FormatException: the reply is empty"));
    const Json& reply = aijson::replyOf(result.json, "reply");
    AiResponse response;
    response.content = aijson::firstChoiceContent(reply);
    co_return response;
}

QCoro::Task<UploadedFile> DeepSeekProvider::uploadFile(QString path)
{
    // Also turns away directories, which exist but cannot be uploaded. Both file checks throw
    // before any request is made.
    if (!QFileInfo(path).isFile())
        throw AiClientError(AiClientError::Kind::FileSystem,
            QStringLiteral("FileSystemException: Upload target not found, path = '%1'").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AiClientError(AiClientError::Kind::FileSystem,
            QStringLiteral("FileSystemException: Cannot open file, path = '%1'").arg(path));
    // The whole file is held in memory until the upload ends, so memory use grows with its size.
    const QByteArray bytes = file.readAll();
    file.close();
    const QString name = pathBaseName(path);

    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart purpose;
    purpose.setRawHeader("Content-Disposition", "form-data; name=\"purpose\"");
    purpose.setBody(uploadPurpose(path).toUtf8());
    multipart->append(purpose);
    QHttpPart filePart;
    QByteArray quotedName = name.toUtf8();
    // The name stands inside a quoted header value, where a quote would end the value and a line
    // break would end the header. The name a"b.pdf is sent as a%22b.pdf; the result below keeps
    // the original name.
    quotedName.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" + quotedName + "\"");
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    filePart.setBody(bytes);
    multipart->append(filePart);

    AiHttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/files");
    request.multipart = std::move(multipart);
    // Sending and receiving each get the same long limit, since a large file can take most of its
    // time on the way out.
    request.sendTimeout = scaled(180s);
    request.receiveTimeout = scaled(180s);
    request.deadline = callDeadline(request.receiveTimeout, scaled(AiCallLimits::upload));
    std::shared_ptr<AiHttpClient> http = m_http;
    const AiHttpResult result = co_await http->fetch(std::move(request));

    const Json& reply = aijson::replyOf(result.json, "upload reply");
    // The id is required and must be a string, because later messages refer to the file by it. The
    // MIME type is optional, and one of another type is ignored.
    const Json* id = aijson::member(reply, "id");
    if (!id || !id->is_string())
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: the upload reply holds no file id"));
    UploadedFile uploaded;
    uploaded.id = aijson::toText(*id);
    uploaded.name = name;
    if (const Json* mime = aijson::member(reply, "mime_type"); mime && mime->is_string())
        uploaded.mimeType = aijson::toText(*mime);
    co_return uploaded;
}

QCoro::Task<QStringList> DeepSeekProvider::fetchModels()
{
    AiHttpRequest request;
    request.path = QStringLiteral("/models");
    request.receiveTimeout = scaled(120s);
    request.deadline = callDeadline(request.receiveTimeout, scaled(AiCallLimits::accountQuery));
    std::shared_ptr<AiHttpClient> http = m_http;
    const AiHttpResult result = co_await http->fetch(std::move(request));
    QStringList ids;
    // An empty body or a missing list means no models, not an error. Entries that are not objects
    // or have a blank id are skipped; the service's order and any duplicates are kept.
    if (result.body.trimmed().isEmpty())
        co_return ids;
    const Json& reply = aijson::replyOf(result.json, "model list");
    const Json* data = aijson::listOrNull(aijson::member(reply, "data"), "data");
    if (!data)
        co_return ids;
    for (const Json& element : *data) {
        if (!element.is_object())
            continue;
        const Json* id = aijson::member(element, "id");
        const QString text = id ? aijson::toText(*id).trimmed() : QString();
        if (!text.isEmpty())
            ids.append(text);
    }
    co_return ids;
}

AccountBalance DeepSeekProvider::parseBalance(const Json& reply)
{
    AccountBalance balance;
    // A null reply is let through like an object; any other type throws.
    if (!reply.is_null() && !reply.is_object())
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: the balance reply should be a map, but is a %1")
                .arg(aijson::typeName(reply)));
    const Json* available = aijson::member(reply, "is_available");
    if (available && !available->is_boolean())
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: \"is_available\" should be a bool, but is a %1")
                .arg(aijson::typeName(*available)));
    // A missing flag counts as not available.
    balance.isAvailable = available && available->get<bool>();

    const Json* infos = aijson::listOrNull(aijson::member(reply, "balance_infos"), "balance_infos");
    if (!infos || infos->empty())
        return balance;
    auto currencyOf = [](const Json& entry) {
        const Json* currency = aijson::member(entry, "currency");
        return currency ? std::optional<QString>(aijson::toText(*currency)) : std::nullopt;
    };
    // The first CNY entry is preferred, in any letter case, and otherwise the first entry is used:
    // USD, CNY picks the second, USD, EUR picks USD. The search stops at the match, so entries
    // after it are not checked for their type.
    const Json* chosen = nullptr;
    for (const Json& entry : *infos) {
        if (!entry.is_object())
            throw AiClientError(AiClientError::Kind::Format,
                QStringLiteral("FormatException: a balance entry should be a map, but is a %1")
                    .arg(aijson::typeName(entry)));
        if (currencyOf(entry).value_or(QString()).toUpper() == QLatin1String("CNY")) {
            chosen = &entry;
            break;
        }
    }
    if (!chosen)
        chosen = &infos->front();
    if (const Json* total = aijson::member(*chosen, "total_balance")) {
        bool ok = false;
        const double amount = aijson::toText(*total).trimmed().toDouble(&ok);
        balance.amount = ok ? amount : 0;
    }
    balance.currency = currencyOf(*chosen).value_or(QStringLiteral("CNY"));
    return balance;
}

QCoro::Task<AccountBalance> DeepSeekProvider::fetchBalance()
{
    AiHttpRequest request;
    request.path = QStringLiteral("/user/balance");
    request.sendTimeout = scaled(15s);
    request.receiveTimeout = scaled(15s);
    request.deadline = callDeadline(request.receiveTimeout, scaled(AiCallLimits::accountQuery));
    std::shared_ptr<AiHttpClient> http = m_http;
    const AiHttpResult result = co_await http->fetch(std::move(request));
    // An empty body is read as an empty object, which parseBalance reports as not available.
    Json reply = Json::object();
    if (!result.body.trimmed().isEmpty())
        reply = aijson::replyOf(result.json, "balance reply");
    co_return parseBalance(reply);
}

QString DeepSeekProvider::connectionTestText(const std::exception_ptr& failure)
{
    // Rethrowing recovers the concrete type. The pointer must not be null, as rethrowing a null
    // one is undefined; testConnection calls this only after a failure.
    try {
        std::rethrow_exception(failure);
    } catch (const AiRequestError& error) {
        // A status code means the service was reached, so the text speaks of the key or the
        // status. Without one the connection itself failed.
        if (error.statusCode) {
            const int status = *error.statusCode;
            if (status == 401 || status == 403)
                return QStringLiteral("网络正常，但 API Key 无效或无权限（HTTP %1）").arg(status);
            return QStringLiteral("DeepSeek 返回 HTTP %1").arg(status);
        }
        const QString message = error.message.value_or(QString());
        const QString cause = error.cause.value_or(QString());
        // The lookup wording can stand in either field, so both are searched, ignoring case.
        if (message.toLower().contains(QLatin1String("host lookup"))
            || cause.toLower().contains(QLatin1String("host lookup")))
            return QStringLiteral("手机无法解析 ") + officialHost()
                + QStringLiteral("（DNS 失败）。请检查网络，或换 Wi-Fi / 流量。");
        return QStringLiteral("无法连接 DeepSeek：") + (error.message ? message : cause);
    } catch (const AiClientError& error) {
        return QStringLiteral("连接测试失败：") + error.text();
    } catch (const std::exception& error) {
        return QStringLiteral("连接测试失败：") + QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("连接测试失败：unknown error");
    }
}

QCoro::Task<std::optional<QString>> DeepSeekProvider::testConnection()
{
    std::exception_ptr failure;
    try {
        AiHttpRequest request;
        request.path = QStringLiteral("/models");
        request.receiveTimeout = scaled(120s);
        request.deadline = callDeadline(request.receiveTimeout, scaled(AiCallLimits::accountQuery));
        std::shared_ptr<AiHttpClient> http = m_http;
        // The result is dropped: a fetch that does not throw is enough, whatever the body holds. A
        // wrong key also fails the test if the fetch throws for it.
        co_await http->fetch(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return std::nullopt;
    co_return connectionTestText(failure);
}
