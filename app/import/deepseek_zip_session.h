#pragma once

#include "import/import_zip_archive.h"
#include "import/json_tree.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

// One conversation found in a DeepSeek data archive, ready to be imported.
struct DeepSeekZipSession {
    // Derived from the source id, so that importing the session again is recognised.
    QString conversationId;
    // DeepSeek's own id of the conversation.
    QString sourceId;
    QString title;
    // Raw messages, before any is dropped.
    int messageCount = 0;
    // The update time, else the creation time.
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> insertedAt;
    bool pinned = false;
    // The folder of the session's file inside the archive ("" at the top).
    QString folder;
    // The session file, for sessions read from session files.
    std::optional<ImportZipArchive::Entry> entry;
    // The conversation object ready to parse, for sessions from conversation lists.
    std::shared_ptr<const JsonTree> raw;
};
