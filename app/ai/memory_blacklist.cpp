/*
 * Decides whether a text touches a blocked topic. Keyword and text go through the same
 * normalisation and are then compared as plain substrings, so case, spacing and the listed
 * punctuation cannot hide a match. The prompt paragraph asks the model to cover related meanings,
 * which this comparison cannot see.
 */
#include "ai/memory_blacklist.h"

namespace {

// White space as ECMAScript regular expressions know it, Unicode space separators included.
bool isScriptWhiteSpace(char16_t c)
{
    switch (c) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u' ':
    case u'\u00A0':
    case u'\u1680':
    case u'\u2028':
    case u'\u2029':
    case u'\u202F':
    case u'\u205F':
    case u'\u3000':
    case u'\uFEFF':
        return true;
    default:
        return c >= u'\u2000' && c <= u'\u200A';
    }
}

bool isIgnoredPunctuation(char16_t c)
{
    static const QString set = QStringLiteral("，。、；：！？\",.;:!?|");
    return set.contains(QChar(c));
}

} // namespace

QStringList MemoryBlacklist::parse(const QString& raw)
{
    QStringList keywords;
    // "a||| b |||" gives "a" and "b"; a single "|" does not split.
    for (const QString& piece : raw.split(separator())) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            keywords.push_back(trimmed);
    }
    return keywords;
}

QString MemoryBlacklist::normalize(const QString& text)
{
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    for (QChar ch : lower) {
        const char16_t c = ch.unicode();
        // Characters are tested as UTF-16 units. Neither half of a surrogate pair is in the two
        // sets, so emoji stay whole.
        if (!isScriptWhiteSpace(c) && !isIgnoredPunctuation(c))
            out.push_back(ch);
    }
    return out;
}

bool MemoryBlacklist::matches(const QString& text, const QStringList& keywords)
{
    if (keywords.isEmpty())
        return false;
    const QString normalized = normalize(text);
    for (const QString& keyword : keywords) {
        const QString needle = normalize(keyword);
        // A keyword made only of punctuation normalises to nothing, and every text contains the
        // empty string, so without this test it would block everything. "New York" becomes
        // "newyork" and matches "NEWYORK!".
        if (!needle.isEmpty() && normalized.contains(needle))
            return true;
    }
    return false;
}

QString MemoryBlacklist::withheld(const QString& text, const QStringList& keywords)
{
    return matches(text, keywords) ? placeholder() : text;
}

QString MemoryBlacklist::promptClause(const QStringList& keywords)
{
    if (keywords.isEmpty())
        return {};
    QStringList quoted;
    for (const QString& keyword : keywords)
        quoted.push_back(QStringLiteral("「") + keyword + QStringLiteral("」"));
    return QStringLiteral("\n【隐私黑名单·语义级】用户拉黑了这些主题：") + quoted.join(QStringLiteral("、"))
        + QStringLiteral(
            "。\n凡是【与这些主题相关】的内容——包括同义改写、相关人物/事件、暗示与引申——一律不要记住、"
            "不要生成记忆点、也不要在整理时保留。这是字面匹配做不到的：即使措辞里没有出现这些词，"
            "只要语义相关，就必须跳过。\n");
}
