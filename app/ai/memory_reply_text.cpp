#include "ai/memory_reply_text.h"

#include <QStringView>

namespace memorytext {

QString jsonPart(const QString& reply)
{
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    const qsizetype close = reply.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close < open)
        return reply.trimmed();
    return reply.mid(open, close - open + 1);
}

QString textKey(const QString& text)
{
    static const QString dropped = QStringLiteral("，。、；：！？\",.;:!?");
    const QString lower = text.toLower();
    QString key;
    key.reserve(lower.size());
    for (QChar c : lower) {
        if (c.isSpace() || dropped.contains(c))
            continue;
        key.append(c);
    }
    return key;
}

QString clipToChars(const QString& text, int maxChars)
{
    if (maxChars <= 0)
        return text;
    qsizetype codePoints = 0;
    qsizetype cut = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        if (codePoints == maxChars) {
            cut = i;
            break;
        }
        ++codePoints;
    }
    if (cut < 0)
        return text;
    return text.left(cut) + QStringLiteral("…");
}

QString yuanText(double yuan)
{
    return QString::number(yuan, 'f', 3);
}

} // namespace memorytext
