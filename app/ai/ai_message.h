#pragma once

#include <QString>
#include <QStringList>

// One entry of the conversation sent to a model.
struct AiMessage {
    // "system", "user" or "assistant", sent unchanged.
    QString role;
    QString content;
    // DeepSeek: file ids returned by its upload. OpenAI-compatible: image data URLs.
    QStringList attachments;
};
