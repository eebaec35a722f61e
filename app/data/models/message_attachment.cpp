/*
 * Holds what is known of an attached file, judges whether it is an image, and converts it to and
 * from a JSON map.
 */
#include "data/models/message_attachment.h"

#include "data/models/record_reader.h"

MessageAttachment::MessageAttachment(QString type, QString location, std::optional<QString> fileName,
    std::optional<QString> mimeType, std::optional<QString> localPath)
    : type_(std::move(type))
    , location_(std::move(location))
    , fileName_(std::move(fileName))
    , mimeType_(std::move(mimeType))
    , localPath_(std::move(localPath))
{
}

bool MessageAttachment::isImage() const
{
    // Another media type does not settle the matter: application/octet-stream with the name
    // photo.JPG still counts as an image.
    if (mimeType_ && mimeType_->toLower().startsWith(QLatin1String("image/")))
        return true;
    // The local path stands in only when there is no file name at all; an empty file name is used
    // as it is and matches no extension.
    const QString name = (fileName_ ? *fileName_ : localPath_.value_or(QString())).toLower();
    static const char* const extensions[] = { ".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".heic" };
    for (const char* extension : extensions) {
        if (name.endsWith(QLatin1String(extension)))
            return true;
    }
    return false;
}

Json MessageAttachment::toJson() const
{
    Json map = Json::object();
    map["type"] = type_;
    map["location"] = location_;
    if (fileName_)
        map["file_name"] = *fileName_;
    if (mimeType_)
        map["mime_type"] = *mimeType_;
    if (localPath_)
        map["local_path"] = *localPath_;
    return map;
}

MessageAttachment MessageAttachment::fromJson(const Json& map)
{
    const RecordReader r(map, "MessageAttachment");
    return MessageAttachment(r.text("type"), r.text("location"), r.optionalText("file_name"),
        r.optionalText("mime_type"), r.optionalText("local_path"));
}
