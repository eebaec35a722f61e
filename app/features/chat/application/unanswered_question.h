#pragma once

#include "data/models/chat_message.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// A question of this device that is still waiting for its answer, read from the conversation's
// stored rows alone: its last user row, written by this device, after which nothing but the
// notes of group turns that produced no answer follows (a member's failure row, a member's empty
// turn). A send that failed, one stopped before anything arrived, a reply cut short by a crash
// or a quit, and a group send that no member answered each leave one.
//
// Asking it again works on this one row, whatever happened in between (another conversation
// opened, the app started again): the same words write over it instead of adding a copy.
class UnansweredQuestion {
public:
    ChatMessage question;
    // The rows of group turns that produced no answer to it, oldest first.
    QList<ChatMessage> notes;

    // `live` holds the conversation's live rows, oldest first; system rows are passed over, as
    // no request carries them. Nothing when the last row is an answer, another device's
    // question, or there is no row at all.
    static std::optional<UnansweredQuestion> of(const QList<ChatMessage>& live, const QString& deviceId);

    // Whether the words are the question's own words again (compared as they are stored).
    bool sameWords(const QString& text) const;

    // A row a group turn leaves when it produced no answer: a member's failure or empty turn.
    static bool isEmptyTurn(const ChatMessage& row);

    // The rows a request leaves out as copies of `current`: earlier unanswered questions with
    // the same words, standing between the last answer and `current` (a copy from another
    // device, or one stored twice by an earlier build). `rows` as for of(). A copy that an answer
    // follows is history and stays.
    static QSet<QString> earlierCopies(const QList<ChatMessage>& rows, const ChatMessage& current);
};
