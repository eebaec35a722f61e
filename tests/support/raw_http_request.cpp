/*
 * Cuts one request off a buffer that the caller keeps appending received bytes to.
 */
#include "support/raw_http_request.h"

#include <QList>

std::optional<RawHttpRequest> RawHttpRequest::take(QByteArray& buffer)
{
    // The blank line ends the head; until it has arrived nothing can be parsed.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return std::nullopt;
    RawHttpRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Without the header the body is empty. With a 50-byte head and length 10, the request is
    // complete at 50 + 4 + 10 = 64 bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(headerEnd + 4, length);
    // Bytes of a following request stay for the next call.
    buffer.remove(0, headerEnd + 4 + length);
    return request;
}
