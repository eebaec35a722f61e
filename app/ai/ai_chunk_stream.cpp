/*
 * Pulls a streamed chat reply out of an HTTP exchange one piece at a time. next() starts the
 * request if needed, then loops: drain() takes the bytes that have arrived, the line parser frames
 * them into payloads, and the event handler turns payloads into pieces. next() then hands out the
 * oldest piece or waits for the exchange to change. Failures met while reading are stored rather
 * than thrown on the spot, so pieces queued ahead of them still come out first.
 */
#include "ai/ai_chunk_stream.h"

#include "ai/ai_client_error.h"

#include <QStringDecoder>

AiChunkStream::AiChunkStream(std::shared_ptr<AiHttpClient> client, AiHttpRequest request, Behaviour behaviour)
    : m_client(std::move(client))
    , m_request(std::move(request))
    , m_behaviour(std::move(behaviour))
{
}

AiChunkStream::~AiChunkStream() = default;

QString AiChunkStream::unreadableErrorBodyText()
{
    return QStringLiteral("服务端返回了无法解析的错误体");
}

QCoro::Task<std::optional<AiStreamChunk>> AiChunkStream::next()
{
    // Two waiting readers would compete for the same pieces. Thrown inside the coroutine, this
    // reaches the caller at its co_await.
    if (m_reading)
        throw std::logic_error("AiChunkStream::next() called while another next() is pending");
    startIfNeeded();
    while (true) {
        drain();
        // Pieces go before the failure and the end: if one read brings two pieces and then an
        // event that fails the stream, the caller gets both pieces and the error on the third
        // call.
        if (!m_ready.empty()) {
            std::optional<AiStreamChunk> chunk(std::move(m_ready.front()));
            m_ready.pop_front();
            co_return chunk;
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_ended)
            co_return std::nullopt;
        m_reading = true;
        co_await m_exchange->nextChange();
        m_reading = false;
    }
}

void AiChunkStream::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_ready.clear();
    const AiRequestError cancelled(
        AiRequestError::Kind::RequestCancelled, QStringLiteral("The request was cancelled."));
    if (m_failure || m_ended) {
        m_failure = std::make_exception_ptr(cancelled);
        return;
    }
    m_failure = std::make_exception_ptr(cancelled);
    m_ended = true;
    if (m_exchange)
        m_exchange->cancel(); // wakes a pending next(), which then throws the failure set above
}

void AiChunkStream::startIfNeeded()
{
    if (m_started)
        return;
    // Set before the attempt because start() consumes the request: a failed start is reported by
    // next() and not tried again.
    m_started = true;
    // Cancelled before the first next(): no request goes out.
    if (m_failure)
        return;
    try {
        m_exchange = m_client->start(std::move(m_request));
    } catch (...) {
        m_failure = std::current_exception();
        m_ended = true;
    }
}

void AiChunkStream::drain()
{
    if (!m_exchange || m_ended || m_failure)
        return;
    const std::optional<int> status = m_exchange->statusCode();
    // Until a status is known the answer is not treated as an error. A 204 is read as a stream, a
    // 429 as an error body.
    const bool errorAnswer = status && (*status < 200 || *status > 299);
    const QByteArray bytes = m_exchange->readAll();
    if (errorAnswer) {
        m_errorBody += bytes;
        if (m_exchange->isFinished())
            finishErrorAnswer();
        return;
    }
    if (!bytes.isEmpty())
        takeBody(bytes);
    // The bytes are taken before the end is checked, so those that arrived together with it are
    // not lost. takeBody() may have failed the stream itself.
    if (m_failure || !m_exchange->isFinished())
        return;
    if (m_exchange->failure()) {
        // Complete lines before the break were handed out; the cut-off last line is not.
        failWith(std::make_exception_ptr(AiRequestError(*m_exchange->failure())));
        return;
    }
    try {
        // Payloads that finish() adds must become pieces before the stream is marked as ended,
        // since drain() does nothing after that.
        m_parser.finish(m_payloads);
        handlePayloads();
    } catch (...) {
        failWith(std::current_exception());
        return;
    }
    m_ended = true;
}

void AiChunkStream::takeBody(const QByteArray& bytes)
{
    try {
        m_parser.feed(bytes, m_payloads);
        handlePayloads();
    } catch (...) {
        failWith(std::current_exception());
    }
}

void AiChunkStream::handlePayloads()
{
    for (qsizetype i = 0; i < m_payloads.size(); ++i) {
        Json event;
        try {
            event = jsonParse(m_payloads[i]);
        } catch (const JsonParseError& error) {
            if (m_behaviour.skipMalformedEvents)
                continue;
            m_payloads.clear();
            throw AiClientError(AiClientError::Kind::Format,
                QStringLiteral("FormatException: an event is not valid JSON (%1)")
                    .arg(QString::fromUtf8(error.what())));
        }
        if (!event.is_object()) {
            if (m_behaviour.skipMalformedEvents)
                continue;
            m_payloads.clear();
            throw AiClientError(AiClientError::Kind::Format,
                QStringLiteral("FormatException: an event is not a JSON object"));
        }
        // Emptied for each event: if the handler throws halfway, that event's partial pieces are
        // not queued, while those of earlier events stay in m_ready.
        m_produced.clear();
        try {
            m_behaviour.handleEvent(event, m_produced);
        } catch (...) {
            m_payloads.clear();
            throw;
        }
        for (AiStreamChunk& chunk : m_produced)
            m_ready.push_back(std::move(chunk));
    }
    m_payloads.clear();
}

void AiChunkStream::failWith(std::exception_ptr error)
{
    // The first failure wins, so a later one cannot hide the cause.
    if (!m_failure)
        m_failure = std::move(error);
    m_ended = true;
    // Release the connection: nothing more of this body will be read.
    if (m_exchange && !m_exchange->isFinished())
        m_exchange->cancel();
}

void AiChunkStream::finishErrorAnswer()
{
    QString text;
    if (m_exchange->bodyBroken()) {
        text = unreadableErrorBodyText();
    } else if (m_behaviour.strictErrorBodyDecoding) {
        // Stateless makes a character cut off at the end of the body count as an error instead of
        // being held back for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder.decode(m_errorBody);
        if (decoder.hasError())
            text = unreadableErrorBodyText();
    } else {
        text = QString::fromUtf8(m_errorBody);
    }
    // The status is present here, because drain() calls this only after seeing one outside 200 to
    // 299. The body goes along as a JSON string, not parsed.
    failWith(std::make_exception_ptr(AiRequestError::badResponse(*m_exchange->statusCode(), Json(text))));
}
