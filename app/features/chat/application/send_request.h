#pragma once

#include "features/chat/application/unanswered_question.h"

#include <QString>
#include <QStringList>

#include <optional>

// What one send carries from the composer to the runner that answers it: the words, the two
// toggles as they stood when the user pressed send, the files picked for it, and who sent it.
struct SendRequest {
    QString conversationId;
    QString text;
    // Single chats only: a group send carries text alone.
    QStringList attachmentPaths;
    bool webSearch = false;
    bool thinking = false;
    QString deviceId;
    QString deviceName;
    // The conversation's unanswered question that this send asks again: its row is written over
    // (same id, this text and these files) instead of a second row beside it, and the notes of
    // the group turns that did not answer it are taken back.
    std::optional<UnansweredQuestion> askedAgain;
};
