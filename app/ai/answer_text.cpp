/*
 * Cuts the reasoning blocks out in one left-to-right pass, then has the citation codec take its
 * block off what remains.
 */
#include "ai/answer_text.h"

#include "ai/citation_codec.h"

QString stripThinkingAndCitations(const QString& content)
{
    static const QString open = QStringLiteral("<thinking>");
    static const QString close = QStringLiteral("</thinking>");
    QString answer;
    qsizetype from = 0;
    while (true) {
        const qsizetype start = content.indexOf(open, from);
        const qsizetype end = start < 0 ? -1 : content.indexOf(close, start + open.size());
        // An opening tag without a closing one stays as text, with everything after it.
        if (end < 0) {
            answer += QStringView(content).mid(from);
            break;
        }
        answer += QStringView(content).mid(from, start - from);
        from = end + close.size();
    }
    return CitationCodec::strip(answer).trimmed();
}
