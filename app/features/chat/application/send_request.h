#pragma once

#include <QString>
#include <QStringList>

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
};
