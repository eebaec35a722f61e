/*
 * Strips speaker markers from the start of model output by running small removers in rounds, since
 * taking one marker away can uncover another. Each remover edits the text in place and reports
 * whether it matched, and a round without a match ends the loop.
 */
#include "features/chat/group_chat_service.h"

#include "core/di/provider_container.h"

#include <QRegularExpression>

namespace {

// White space as the rest of the chat sees it: Unicode spaces and the byte-order mark.
bool isBlank(QChar c)
{
    // U+FEFF is a format character that isSpace() does not count, and left in front it would keep
    // a marker from being found at index 0.
    return c.isSpace() || c == QChar(0xFEFF);
}

QString trimmedStart(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    return text.mid(i);
}

QString trimmedBoth(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && isBlank(text.at(end - 1)))
        --end;
    return trimmedStart(text.left(end));
}

// "〈" + 1 to 40 characters other than "〉" + "〉".
bool dropAngleLead(QString& text)
{
    if (!text.startsWith(QChar(0x3008)))
        return false;
    const qsizetype close = text.indexOf(QChar(0x3009), 1);
    // The opening bracket is at index 0, so a one-character name closes at 2 and a 40-character
    // name at 41. A missing bracket gives -1 and fails the same test.
    if (close < 2 || close > 41)
        return false;
    text = trimmedStart(text.mid(close + 1));
    return true;
}

// Needs a pattern anchored at the start: everything up to the end of the match is cut, including
// any text that stood before it.
bool dropMatch(QString& text, const QRegularExpression& pattern)
{
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    text = text.mid(m.capturedEnd());
    return true;
}

// Only the first colon counts, ASCII or full-width. "小明：你好" has it at index 2 and becomes "你好",
// while "好的，小明：你好" is kept because a comma stands before the colon.
bool dropColonLead(QString& text)
{
    static const QString forbidden = QStringLiteral("。！？!?，,、；;");
    qsizetype colon = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char(':') || text.at(i) == QChar(0xFF1A)) {
            colon = i;
            break;
        }
    }
    if (colon < 0 || colon > 30)
        return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = text.at(i);
        if (forbidden.contains(c) || c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return false;
    }
    text = trimmedStart(text.mid(colon + 1));
    return true;
}

} // namespace

QString GroupChatService::stripRepeatedNamePrefixes(const QString& text)
{
    static const QRegularExpression openTag(
        QStringLiteral("^<msg[\\s\\x{FEFF}]+from=\"[^\"]{1,60}\"[\\s\\x{FEFF}]*>[\\s\\x{FEFF}]*"),
        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression closeTag(
        QStringLiteral("^</msg>[\\s\\x{FEFF}]*"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression trailingClose(
        QStringLiteral("</msg>[\\s\\x{FEFF}]*$"), QRegularExpression::UseUnicodePropertiesOption);

    QString out = trimmedStart(text);
    for (int pass = 0; pass < 20; ++pass) {
        bool changed = dropAngleLead(out);
        // The call stands to the left of ||, so it runs even when an earlier remover has matched;
        // the other way round it would be skipped.
        changed = dropMatch(out, openTag) || changed;
        changed = dropMatch(out, closeTag) || changed;
        // Comes last so that brackets and tags before the name are already gone: an opening tag
        // followed by "A: hi" is down to "hi" after one round.
        changed = dropColonLead(out) || changed;
        if (!changed)
            break;
    }
    const QRegularExpressionMatch tail = trailingClose.match(out);
    if (tail.hasMatch())
        out.truncate(tail.capturedStart());
    return trimmedBoth(out);
}

const di::Family<LiveValue<QString>> effectiveGroupRolePromptProvider(
    "effectiveGroupRolePromptProvider", [](di::Ref, const QString&) {
        // Filled in with the member resolution; until then no prompt is known.
        return std::make_shared<LiveValue<QString>>(QString());
    });
