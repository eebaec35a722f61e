/*
 * Splits a stored message into the parts a bubble draws, and builds its plain text and its time
 * label. Messages of any role but assistant are not parsed. For replies, both text paths cut the
 * first reasoning block with the same pattern before the citation codec runs, so that block never
 * reaches the codec.
 */
#include "features/chat/ui/bubble/bubble_content.h"

#include "ai/citation_codec.h"
#include "features/chat/application/group_chat_service.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& reasoningPattern()
{
    // The lazy group stops at the first closing tag, and the [\s\S] class lets it run across line
    // breaks. One newline next to each tag stays out of the capture: "<thinking>\nA\n</thinking>B"
    // gives "A".
    static const QRegularExpression pattern(QStringLiteral("<thinking>\\n?([\\s\\S]*?)\\n?</thinking>"));
    return pattern;
}

} // namespace

BubbleContent BubbleContent::of(const ChatMessage& message)
{
    BubbleContent out;
    if (message.role() != MessageRole::assistant) {
        out.body = message.content();
        return out;
    }
    out.markdown = true;
    QString answer = message.content();
    const QRegularExpressionMatch m = reasoningPattern().match(answer);
    if (m.hasMatch()) {
        out.reasoning = m.captured(1);
        // Without an index, capturedStart() and capturedEnd() span the whole match, tags included,
        // so text on both sides of the block is kept.
        answer = (answer.left(m.capturedStart()) + answer.mid(m.capturedEnd())).trimmed();
    }
    const CitationDecoded decoded = CitationCodec::decode(answer);
    answer = decoded.content;
    out.citations = decoded.citations;
    if (!out.citations.isEmpty())
        answer = CitationCodec::withInlineMarkers(answer, out.citations);
    out.body = GroupChatService::stripRepeatedNamePrefixes(answer);
    return out;
}

QString messagePlainText(const ChatMessage& message)
{
    if (message.role() != MessageRole::assistant)
        return message.content().trimmed();
    QString text = message.content();
    const QRegularExpressionMatch m = reasoningPattern().match(text);
    if (m.hasMatch())
        text = text.left(m.capturedStart()) + text.mid(m.capturedEnd());
    return CitationCodec::strip(text).trimmed();
}

QString formatMessageTime(const QDateTime& time, const QDateTime& now)
{
    const QDateTime local = time.toLocalTime();
    const QString hm = local.toString(QStringLiteral("HH:mm"));
    const QDate today = now.toLocalTime().date();
    if (local.date() == today)
        return hm;
    // The date 24 hours before today's midnight: the day before, also across a clock change.
    const QDate yesterday = QDateTime(today, QTime(0, 0)).addSecs(-24 * 3600).date();
    if (local.date() == yesterday)
        return QStringLiteral("昨天 ") + hm;
    return QStringLiteral("%1/%2 %3").arg(local.date().month()).arg(local.date().day()).arg(hm);
}
