#pragma once

#include "import/zip_conversation.h"

#include <QList>
#include <QString>

#include <optional>

// What reading a DeepSeek data archive came to: its conversations, or an error for the user
// (and then no conversation).
struct ZipImportResult {
    QList<ZipConversation> conversations;
    std::optional<QString> error;
};
