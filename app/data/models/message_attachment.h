#pragma once

#include "base/json.h"

#include <QString>

#include <optional>

// A file sent with a message: the upload's file id (or the local path when the upload
// failed) and what is known about the file.
class MessageAttachment {
public:
    MessageAttachment() = default;
    MessageAttachment(QString type, QString location, std::optional<QString> fileName = std::nullopt,
        std::optional<QString> mimeType = std::nullopt, std::optional<QString> localPath = std::nullopt);

    // "image" or "file".
    const QString& type() const { return type_; }
    const QString& location() const { return location_; }
    const std::optional<QString>& fileName() const { return fileName_; }
    const std::optional<QString>& mimeType() const { return mimeType_; }
    const std::optional<QString>& localPath() const { return localPath_; }

    // Decided by the media type, else by the name's extension; type and location are not
    // looked at.
    bool isImage() const;

    // {"type", "location", then "file_name", "mime_type", "local_path" only when present}.
    Json toJson() const;
    // "type" and "location" must be text; the others may be text, null or missing.
    static MessageAttachment fromJson(const Json& map);

private:
    QString type_;
    QString location_;
    std::optional<QString> fileName_;
    std::optional<QString> mimeType_;
    std::optional<QString> localPath_;
};
