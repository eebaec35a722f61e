#pragma once

#include <QByteArray>
#include <QMap>

#include <optional>

// One HTTP/1.1 request as a test server reads it off its connection: the head split into its
// parts, the body taken by its Content-Length.
struct RawHttpRequest {
    QByteArray method;
    // The target before "?", still percent-encoded.
    QByteArray path;
    // The target after "?", without it.
    QByteArray query;
    // Names lower-cased; values trimmed.
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    // Takes one whole request off the front of `buffer`; none, leaving the buffer as it is, while
    // the request has not fully arrived.
    static std::optional<RawHttpRequest> take(QByteArray& buffer);
};
