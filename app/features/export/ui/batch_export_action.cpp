/*
 * Runs a batch export as a coroutine and turns its outcome into a toast and a bool, so a
 * std::exception reaches the user as text rather than the caller.
 */
#include "features/export/ui/batch_export_action.h"

#include "export/batch_export.h"
#include "ui/app_toast.h"

#include <QPointer>
#include <QWidget>

QCoro::Task<bool> exportSelectedConversations(
    QWidget* context, QStringList conversationIds, di::ProviderContainer* container)
{
    // The widget can be destroyed while the export is awaited; the guard is then null and the
    // toast is skipped.
    QPointer<QWidget> guard(context);
    QString message;
    bool failed = false;
    bool written = false;
    try {
        auto exporting = exportConversationsByIds(container, std::move(conversationIds));
        const BatchExportResult result = co_await std::move(exporting);
        if (result.path) {
            written = true;
            message = QStringLiteral("已导出 ") + QString::number(result.count)
                + QStringLiteral(" 个会话到：") + *result.path;
        }
    } catch (const std::exception& error) {
        failed = true;
        message = QStringLiteral("导出失败：") + QString::fromUtf8(error.what());
    }
    if (guard && !message.isEmpty())
        showAppToast(guard, message, std::chrono::seconds(5), failed);
    co_return written;
}
