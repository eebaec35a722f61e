/*
 * Gathers the chosen conversations, renders them as one JSON array and offers the bytes to a save
 * dialog. exportConversationsByIds runs the steps in that order, reading one conversation at a
 * time; the filtering and the shape of each object come from ConversationExporter, so entries
 * match a single JSON export made with default options.
 */
#include "export/batch_export.h"

#include "base/di/provider_container.h"
#include "base/json.h"
#include "export/conversation_exporter.h"
#include "platform/file_dialogs.h"
#include "providers/store_providers.h"

QByteArray renderBatchExport(
    const QList<Conversation>& conversations, const QHash<QString, QList<ChatMessage>>& messagesById)
{
    Json items = Json::array();
    for (const Conversation& c : conversations) {
        // value() gives an empty list for an id missing from the hash, so such a conversation is
        // still written, with no messages.
        const QList<ChatMessage> kept = ConversationExporter::exportable(messagesById.value(c.id()));
        items.push_back(ConversationExporter::conversationObject(c, kept, ExportOptions {}));
    }
    return jsonDumpPretty(items, 2);
}

QCoro::Task<std::optional<QString>> saveBatchExport(QByteArray bytes)
{
    FileDialogs::SaveRequest request;
    request.title = QStringLiteral("导出所选会话");
    request.fileName = QStringLiteral("morrowick-conversations.json");
    request.bytes = std::move(bytes);
    request.extensions = { QStringLiteral("json") };
    auto save = FileDialogs::saveWithFallback(std::move(request));
    std::optional<QString> path = co_await save;
    co_return path;
}

QCoro::Task<BatchExportResult> exportConversationsByIds(di::ProviderContainer* container, QStringList ids)
{
    auto conversationsTask = container->readAsync(conversationStoreProvider);
    std::shared_ptr<ConversationStore> conversations = co_await conversationsTask;
    auto messagesTask = container->readAsync(messageStoreProvider);
    std::shared_ptr<MessageStore> messages = co_await messagesTask;

    QList<Conversation> found;
    QHash<QString, QList<ChatMessage>> messagesById;
    // An id given twice is read twice and appears twice in the array and in the count.
    for (const QString& id : ids) {
        auto get = conversations->get(id);
        std::optional<Conversation> conversation = co_await get;
        if (!conversation)
            continue;
        auto read = messages->readAll(id);
        QList<ChatMessage> list = co_await read;
        messagesById.insert(id, list);
        found.push_back(*conversation);
    }

    // The dialog is shown even if nothing was found; the file would then hold an empty array.
    auto save = saveBatchExport(renderBatchExport(found, messagesById));
    std::optional<QString> path = co_await save;
    // The count is of conversations found, so it can be above zero while path is absent.
    co_return BatchExportResult { int(found.size()), path };
}
