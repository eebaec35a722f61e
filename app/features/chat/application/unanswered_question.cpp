/*
 * Finds the user row still waiting for an answer by walking the stored rows from newest to oldest,
 * and tells real replies from the rows of group turns that gave none. isEmptyTurn() decides that
 * for both scans: an empty turn is stepped over, a real reply ends the search.
 */
#include "features/chat/application/unanswered_question.h"

#include "features/chat/application/group_chat_runner.h"

std::optional<UnansweredQuestion> UnansweredQuestion::of(
    const QList<ChatMessage>& live, const QString& deviceId)
{
    QList<ChatMessage> notes;
    for (auto row = live.crbegin(); row != live.crend(); ++row) {
        if (row->role() == MessageRole::system)
            continue;
        if (row->role() == MessageRole::assistant) {
            if (!isEmptyTurn(*row))
                return std::nullopt;
            // Prepending during the backward walk leaves the notes oldest first.
            notes.prepend(*row);
            continue;
        }
        // Another device's question is that device's attempt: it is never taken over here.
        if (row->deviceId() != deviceId)
            return std::nullopt;
        return UnansweredQuestion { *row, notes };
    }
    return std::nullopt;
}

bool UnansweredQuestion::sameWords(const QString& text) const
{
    // Files alone say nothing about which question they belong to.
    const QString words = text.trimmed();
    return !words.isEmpty() && words == question.content().trimmed();
}

bool UnansweredQuestion::isEmptyTurn(const ChatMessage& row)
{
    if (row.role() != MessageRole::assistant)
        return false;
    if (row.speakerId() == GroupChatRunner::systemSpeakerId())
        return true;
    // A member's own row counts only when its content is exactly the text emptyTurnText() builds
    // for its name.
    return row.speakerName() && row.content() == GroupChatRunner::emptyTurnText(*row.speakerName());
}

QSet<QString> UnansweredQuestion::earlierCopies(const QList<ChatMessage>& rows, const ChatMessage& current)
{
    QSet<QString> copies;
    const QString words = current.content().trimmed();
    if (words.isEmpty())
        return copies;
    // Stays at the end when `current` is not among the rows, so the scan then begins with the
    // newest row.
    qsizetype at = rows.size();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows.at(i).id() == current.id()) {
            at = i;
            break;
        }
    }
    for (qsizetype i = at - 1; i >= 0; --i) {
        const ChatMessage& row = rows.at(i);
        if (row.role() == MessageRole::system || isEmptyTurn(row))
            continue;
        if (row.role() == MessageRole::assistant)
            break;
        // Other questions are passed over without ending the scan: for an answer, "hi", "more" and
        // then "hi" as `current`, the first "hi" is collected, "more" is skipped and the answer
        // stops the loop.
        if (row.content().trimmed() == words)
            copies.insert(row.id());
    }
    return copies;
}
