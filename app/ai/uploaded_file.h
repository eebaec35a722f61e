#pragma once

#include <QString>

#include <optional>

// What an upload gives back, to be put into a later message's attachments.
struct UploadedFile {
    // The service's file id (DeepSeek) or a complete image data URL (OpenAI-compatible).
    QString id;
    // The file's base name.
    QString name;
    std::optional<QString> mimeType;
};
