/*
 * Gathers found messages into one group per conversation and gives each hit a short excerpt around
 * the match. groupWithConversations builds on group and then appends conversations matched by
 * title alone, which is why the list is sorted a second time. Excerpts are cut after
 * withoutReasoning has run, so a match lying only inside the removed block is treated like no
 * match.
 */
#include "data/store/message_search.h"

#include <algorithm>

namespace {

const QString kEllipsis = QStringLiteral("…");

// Moves a cut that would split a surrogate pair to the outside of the pair.
qsizetype widenStart(const QString& text, qsizetype start)
{
    // The caller's start is either 0 or 40 before the match, so a nonzero start always lies inside
    // the text.
    return start > 0 && text.at(start).isLowSurrogate() ? start - 1 : start;
}

qsizetype widenEnd(const QString& text, qsizetype end)
{
    // A cut at the very end splits nothing, and skipping it keeps end + 1 within the text.
    return end > 0 && end < text.size() && text.at(end - 1).isHighSurrogate() ? end + 1 : end;
}

void sortNewestFirst(QList<SearchGroup>& groups)
{
    std::stable_sort(groups.begin(), groups.end(),
        [](const SearchGroup& a, const SearchGroup& b) { return a.latestAt() > b.latestAt(); });
}

} // namespace

QString MessageSearch::withoutReasoning(const QString& content)
{
    const QString open = QStringLiteral("<thinking>");
    const QString close = QStringLiteral("</thinking>");
    const qsizetype from = content.indexOf(open);
    if (from < 0)
        return content;
    // Looked for after the opening tag, so a stray closing tag before it is not taken. A block
    // that is never closed leaves the content whole and untrimmed.
    const qsizetype to = content.indexOf(close, from + open.size());
    if (to < 0)
        return content;
    QString rest = content;
    rest.remove(from, to + close.size() - from);
    return rest.trimmed();
}

QString MessageSearch::snippetOf(const QString& text, const QString& query)
{
    // Searching the text itself (not a lower-cased copy) keeps positions right for characters
    // whose lower case has another length.
    const qsizetype i = text.indexOf(query, 0, Qt::CaseInsensitive);
    if (i < 0) {
        if (text.size() <= 80)
            return text;
        return text.left(widenEnd(text, 40)) + kEllipsis;
    }
    // A match at 100 of a 5-character query in 300 characters gives 60 to 145, with an ellipsis at
    // both ends; a match at 10 starts at 0 without one.
    const qsizetype start = widenStart(text, std::clamp<qsizetype>(i - 40, 0, text.size()));
    const qsizetype end = widenEnd(text, std::clamp<qsizetype>(i + query.size() + 40, 0, text.size()));
    QString snippet;
    if (start > 0)
        snippet += kEllipsis;
    snippet += text.mid(start, end - start);
    if (end < text.size())
        snippet += kEllipsis;
    return snippet;
}

QList<SearchGroup> MessageSearch::group(
    const QList<ChatMessage>& messages, const QString& query, const QHash<QString, QString>& titles)
{
    QList<SearchGroup> groups;
    // Holds positions rather than references, since appending may move the groups in memory. They
    // stay right because sorting waits until the last message is placed.
    QHash<QString, qsizetype> index;
    for (const ChatMessage& message : messages) {
        const QString& id = message.conversationId();
        auto it = index.find(id);
        if (it == index.end()) {
            it = index.insert(id, groups.size());
            SearchGroup created;
            created.conversationId = id;
            const auto title = titles.find(id);
            created.title = title != titles.end() ? *title : QStringLiteral("未命名会话");
            groups.append(created);
        }
        groups[*it].hits.append({ message, snippetOf(withoutReasoning(message.content()), query) });
    }
    for (SearchGroup& g : groups) {
        std::stable_sort(g.hits.begin(), g.hits.end(), [](const SearchHit& a, const SearchHit& b) {
            return a.message.createdAt() > b.message.createdAt();
        });
    }
    sortNewestFirst(groups);
    return groups;
}

QList<SearchGroup> MessageSearch::groupWithConversations(
    const QList<ChatMessage>& messages, const QList<Conversation>& conversations, const QString& query)
{
    QHash<QString, QString> titles;
    for (const Conversation& c : conversations)
        titles.insert(c.id(), c.title());
    QList<SearchGroup> groups = group(messages, query, titles);
    const QString needle = query.trimmed().toLower();
    // An empty needle is contained in every title and would add every conversation.
    if (needle.isEmpty())
        return groups;
    QSet<QString> grouped;
    for (const SearchGroup& g : groups)
        grouped.insert(g.conversationId);
    for (const Conversation& c : conversations) {
        if (grouped.contains(c.id()) || !c.title().toLower().contains(needle))
            continue;
        // A conversation listed twice still gets one group.
        grouped.insert(c.id());
        groups.append({ c.id(), c.title(), {}, c.updatedAt() });
    }
    sortNewestFirst(groups);
    return groups;
}
