#include "ai/ai_http_chunk_stream.h"

#include "ai/ai_client_error.h"
#include "ai/ai_http_exchange.h"
#include "ai/ai_request_error.h"
#include "ai/sse_line_parser.h"
#include "base/inbound_queue.h"
#include "base/run_in_background.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <exception>
#include <stdexcept>

class AiHttpChunkStream::Reader {
public:
    Reader(std::shared_ptr<AiHttpClient> client, AiHttpRequest request, Behaviour behaviour)
        : m_client(std::move(client))
        , m_request(std::move(request))
        , m_behaviour(std::move(behaviour))
    {
    }

    static QCoro::Task<std::optional<AiStreamChunk>> next(std::shared_ptr<Reader> self);
    void cancel();
    // The stream object is going away.
    void abandon();

private:
    void startIfNeeded();
    void drain();
    void takeBody(const QByteArray& bytes);
    // Reads the events framed so far: short ones here, longer ones off the window's thread.
    static QCoro::Task<void> readPayloads(std::shared_ptr<Reader> self);
    void handleEvents(std::vector<InboundQueue::Parsed> events);
    void failWith(std::exception_ptr error);
    void finishErrorAnswer();
    // Ends the stream with `error` unless it already failed, and drops the connection.
    void stop(const AiRequestError& error);

    std::shared_ptr<AiHttpClient> m_client;
    AiHttpRequest m_request;
    Behaviour m_behaviour;
    std::unique_ptr<AiHttpExchange> m_exchange;
    SseLineParser m_parser;
    QStringList m_payloads;
    std::vector<AiStreamChunk> m_produced;
    std::deque<AiStreamChunk> m_ready;
    QByteArray m_errorBody;
    std::exception_ptr m_failure;
    // The connection broke, or a line could not be read: the failure once the events of the
    // lines before it are handed out.
    std::exception_ptr m_broken;
    bool m_started = false;
    bool m_ended = false;
    bool m_stopped = false;
    bool m_reading = false;
};

AiHttpChunkStream::AiHttpChunkStream(
    std::shared_ptr<AiHttpClient> client, AiHttpRequest request, Behaviour behaviour)
    : m_reader(std::make_shared<Reader>(std::move(client), std::move(request), std::move(behaviour)))
{
}

AiHttpChunkStream::~AiHttpChunkStream()
{
    m_reader->abandon();
}

QCoro::Task<std::optional<AiStreamChunk>> AiHttpChunkStream::next()
{
    return Reader::next(m_reader);
}

void AiHttpChunkStream::cancel()
{
    m_reader->cancel();
}

QString AiHttpChunkStream::unreadableErrorBodyText()
{
    return QStringLiteral("服务端返回了无法解析的错误体");
}

QCoro::Task<std::optional<AiStreamChunk>> AiHttpChunkStream::Reader::next(std::shared_ptr<Reader> self)
{
    if (self->m_reading)
        throw std::logic_error("AiChunkStream::next() called while another next() is pending");
    self->startIfNeeded();
    while (true) {
        self->drain();
        if (!self->m_payloads.isEmpty() && !self->m_failure) {
            self->m_reading = true;
            auto reading = readPayloads(self);
            co_await std::move(reading);
            self->m_reading = false;
        }
        if (self->m_broken)
            self->failWith(std::exchange(self->m_broken, nullptr));
        if (!self->m_ready.empty()) {
            std::optional<AiStreamChunk> chunk(std::move(self->m_ready.front()));
            self->m_ready.pop_front();
            co_return chunk;
        }
        if (self->m_failure)
            std::rethrow_exception(self->m_failure);
        if (self->m_ended)
            co_return std::nullopt;
        self->m_reading = true;
        // The exchange lives in this reader, which this frame keeps alive, so a wake-up is never lost.
        co_await self->m_exchange->nextChange();
        self->m_reading = false;
    }
}

void AiHttpChunkStream::Reader::cancel()
{
    stop(
        AiRequestError(AiRequestError::Kind::RequestCancelled, QStringLiteral("The request was cancelled.")));
}

void AiHttpChunkStream::Reader::abandon()
{
    stop(AiRequestError(AiRequestError::Kind::RequestCancelled,
        QStringLiteral("The request was cancelled: the stream was closed while a piece was awaited.")));
}

void AiHttpChunkStream::Reader::stop(const AiRequestError& error)
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_ready.clear();
    // A stream that already failed keeps its own error: "cancelled" would hide what went wrong.
    if (!m_failure)
        m_failure = std::make_exception_ptr(error);
    m_ended = true;
    if (m_exchange)
        m_exchange->cancel(); // wakes a pending next(), which then throws the failure set above
}

void AiHttpChunkStream::Reader::startIfNeeded()
{
    if (m_started)
        return;
    m_started = true;
    if (m_failure)
        return;
    try {
        m_exchange = m_client->start(std::move(m_request));
    } catch (...) {
        m_failure = std::current_exception();
        m_ended = true;
    }
}

void AiHttpChunkStream::Reader::drain()
{
    if (!m_exchange || m_ended || m_failure)
        return;
    const std::optional<int> status = m_exchange->statusCode();
    const bool errorAnswer = status && (*status < 200 || *status > 299);
    const QByteArray bytes = m_exchange->readAll();
    if (errorAnswer) {
        m_errorBody += bytes;
        // Read for its message: the head is enough, and the rest is not waited for.
        if (m_errorBody.size() >= AiRequestError::kMaxBodyBytes) {
            m_errorBody.truncate(AiRequestError::kMaxBodyBytes);
            // The cut must not leave half a character for the strict decoding to refuse.
            while (!m_errorBody.isEmpty() && (uchar(m_errorBody.back()) & 0xC0) == 0x80)
                m_errorBody.chop(1);
            if (!m_errorBody.isEmpty() && uchar(m_errorBody.back()) >= 0xC0)
                m_errorBody.chop(1);
            finishErrorAnswer();
        } else if (m_exchange->isFinished()) {
            finishErrorAnswer();
        }
        return;
    }
    if (!bytes.isEmpty())
        takeBody(bytes);
    if (m_broken || m_failure || !m_exchange->isFinished())
        return;
    if (m_exchange->failure()) {
        // Complete lines before the break are handed out first; the cut-off last line is not.
        m_broken = std::make_exception_ptr(AiRequestError(*m_exchange->failure()));
        m_ended = true;
        return;
    }
    try {
        m_parser.finish(m_payloads);
    } catch (...) {
        m_broken = std::current_exception();
    }
    // The events framed last are still read before the stream ends.
    m_ended = true;
}

void AiHttpChunkStream::Reader::takeBody(const QByteArray& bytes)
{
    try {
        m_parser.feed(bytes, m_payloads);
    } catch (...) {
        // The events of the lines before the fault are handed out first; nothing after it is read.
        m_broken = std::current_exception();
        m_ended = true;
        if (!m_exchange->isFinished())
            m_exchange->cancel();
    }
}

QCoro::Task<void> AiHttpChunkStream::Reader::readPayloads(std::shared_ptr<Reader> self)
{
    const QStringList payloads = std::exchange(self->m_payloads, QStringList());
    const auto readAll = [](const QStringList& texts) {
        std::vector<InboundQueue::Parsed> read;
        read.reserve(size_t(texts.size()));
        for (const QString& text : texts)
            read.push_back(InboundQueue::parse(text.toUtf8()));
        return read;
    };
    // Counted in characters, each event at least the inbound queue's least cost: a handful of
    // small events are read at once, as they come, and a run of empty ones is no free run.
    qsizetype total = 0;
    bool anyLong = false;
    for (const QString& payload : payloads) {
        total += std::max(payload.size(), InboundQueue::kTextCost);
        anyLong = anyLong || payload.size() > InboundQueue::kInlineBytes;
    }
    std::vector<InboundQueue::Parsed> events;
    if (!anyLong && total <= InboundQueue::kTurnBytes) {
        events = readAll(payloads);
    } else {
        auto reading = runInBackground<std::vector<InboundQueue::Parsed>>(
            [payloads, readAll] { return readAll(payloads); });
        events = co_await std::move(reading);
    }
    // Stopped or failed meanwhile: nothing more of this stream is handed out.
    if (self->m_stopped || self->m_failure)
        co_return;
    try {
        self->handleEvents(std::move(events));
    } catch (...) {
        self->failWith(std::current_exception());
    }
}

void AiHttpChunkStream::Reader::handleEvents(std::vector<InboundQueue::Parsed> events)
{
    for (InboundQueue::Parsed& read : events) {
        if (!read.value) {
            if (m_behaviour.skipMalformedEvents)
                continue;
            // Without the parser's byte offset: the chat's wording would take it for a status.
            throw AiClientError(
                AiClientError::Kind::Format, QStringLiteral("FormatException: an event is not valid JSON"));
        }
        const Json& event = *read.value;
        if (!event.is_object()) {
            if (m_behaviour.skipMalformedEvents)
                continue;
            throw AiClientError(AiClientError::Kind::Format,
                QStringLiteral("FormatException: an event is not a JSON object"));
        }
        m_produced.clear();
        m_behaviour.handleEvent(event, m_produced);
        for (AiStreamChunk& chunk : m_produced)
            m_ready.push_back(std::move(chunk));
    }
}

void AiHttpChunkStream::Reader::failWith(std::exception_ptr error)
{
    if (!m_failure)
        m_failure = std::move(error);
    m_ended = true;
    // Release the connection: nothing more of this body will be read.
    if (m_exchange && !m_exchange->isFinished())
        m_exchange->cancel();
}

void AiHttpChunkStream::Reader::finishErrorAnswer()
{
    QString text;
    if (m_exchange->bodyBroken()) {
        text = unreadableErrorBodyText();
    } else if (m_behaviour.strictErrorBodyDecoding) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = decoder.decode(m_errorBody);
        if (decoder.hasError())
            text = unreadableErrorBodyText();
    } else {
        text = QString::fromUtf8(m_errorBody);
    }
    failWith(std::make_exception_ptr(AiRequestError::badResponse(*m_exchange->statusCode(), Json(text))));
}
