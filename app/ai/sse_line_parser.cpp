#include "ai/sse_line_parser.h"

#include "ai/ai_client_error.h"

#include <QStringDecoder>

#include <cstring>

namespace {

QString decodeStrict(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: the response body is not valid UTF-8"));
    return text;
}

void checkLength(qsizetype bytes)
{
    if (bytes > SseLineParser::kMaxLineBytes)
        throw AiClientError(AiClientError::Kind::Format,
            QStringLiteral("FormatException: an event is longer than any event this client reads"));
}

const char* findLineEnd(const char* from, const char* end)
{
    for (const char* p = from; p < end; ++p) {
        if (*p == '\n' || *p == '\r')
            return p;
    }
    return end;
}

} // namespace

void SseLineParser::feed(QByteArrayView bytes, QStringList& payloads)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (m_afterCr && p < end) {
        // The LF of a CR LF pair that was split across two pieces.
        if (*p == '\n')
            ++p;
        m_afterCr = false;
    }
    while (p < end) {
        const char* lineEnd = findLineEnd(p, end);
        checkLength(m_line.size() + (lineEnd - p));
        if (lineEnd == end) {
            m_line.append(p, end - p);
            return;
        }
        if (m_line.isEmpty()) {
            takeLine(QByteArrayView(p, lineEnd - p), payloads);
        } else {
            m_line.append(p, lineEnd - p);
            const QByteArray line = std::exchange(m_line, QByteArray());
            takeLine(line, payloads);
        }
        if (*lineEnd == '\r') {
            ++lineEnd;
            if (lineEnd == end)
                m_afterCr = true;
            else if (*lineEnd == '\n')
                ++lineEnd;
        } else {
            ++lineEnd;
        }
        p = lineEnd;
    }
}

void SseLineParser::finish(QStringList& payloads)
{
    m_afterCr = false;
    if (m_line.isEmpty())
        return;
    const QByteArray line = std::exchange(m_line, QByteArray());
    takeLine(line, payloads);
}

void SseLineParser::takeLine(QByteArrayView line, QStringList& payloads)
{
    static constexpr char prefix[] = "data:";
    constexpr qsizetype prefixLength = sizeof(prefix) - 1;
    if (line.size() < prefixLength || std::memcmp(line.data(), prefix, prefixLength) != 0) {
        // Not ours to read, but the body as a whole must still be valid UTF-8.
        decodeStrict(line);
        return;
    }
    const QString payload = decodeStrict(line.sliced(prefixLength)).trimmed();
    if (payload.isEmpty() || payload == QLatin1String("[DONE]"))
        return;
    payloads.append(payload);
}
