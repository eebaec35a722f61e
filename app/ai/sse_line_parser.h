#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Incremental framing of a server-sent-events body into "data:" payloads.
//
// Bytes are fed as they arrive, in pieces of any size: a line (and a multi-byte UTF-8 character
// inside it) may be split across any number of pieces. A line ends at LF, at CR, or at CR LF
// (one line end, even when the CR and the LF arrive in different pieces). Lines that do not begin
// with "data:" are skipped; a data line's payload is the rest of the line, trimmed. Empty payloads
// and "[DONE]" are dropped: the body's end, not a marker, ends the stream. We never split the body
// into events by blank lines, so a multi-line event simply gives one payload per data line.
class SseLineParser {
public:
    // A longer line is no event of a chat stream: it is not held any further.
    static constexpr qsizetype kMaxLineBytes = 1024 * 1024;

    // Appends the payloads of the lines completed by `bytes`. Throws AiClientError when a line is
    // not valid UTF-8 or longer than kMaxLineBytes.
    void feed(QByteArrayView bytes, QStringList& payloads);
    // The body ended: an unterminated last line still counts as a line.
    void finish(QStringList& payloads);
    // Bytes held back while waiting for the end of a line.
    qsizetype pendingBytes() const { return m_line.size(); }

private:
    void takeLine(QByteArrayView line, QStringList& payloads);

    QByteArray m_line;
    bool m_afterCr = false;
};
