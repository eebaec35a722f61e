#pragma once

#include "data/models/chat_message.h"
#include "data/models/conversation.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace di {
class ProviderContainer;
}

// Several conversations in one JSON file, from the conversation list's multi-select.
struct BatchExportResult {
    int count = 0; // conversations found and written
    std::optional<QString> path; // absent when the user cancelled the save dialog
};

// Reads the conversations (in the given order; unknown ids are skipped) with their live
// messages, renders them and asks where to save. Store and save failures are raised.
QCoro::Task<BatchExportResult> exportConversationsByIds(di::ProviderContainer* container, QStringList ids);

// The file's bytes: a two-space indented JSON array with one export object per conversation.
QByteArray renderBatchExport(
    const QList<Conversation>& conversations, const QHash<QString, QList<ChatMessage>>& messagesById);

// The save dialog "导出所选会话" proposing "morrowick-conversations.json".
QCoro::Task<std::optional<QString>> saveBatchExport(QByteArray bytes);
