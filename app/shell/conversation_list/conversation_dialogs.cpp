/*
 * Wraps the shared text and confirm dialogs as awaitable questions, supplying their wording and
 * passing the answer back unchanged.
 */
#include "shell/conversation_list/conversation_dialogs.h"

#include "ui/confirm_dialog.h"
#include "ui/text_edit_dialog.h"

// The title is taken by value, so the coroutine keeps its own copy while suspended and the
// caller's string may go away.
QCoro::Task<std::optional<QString>> showRenameDialog(QWidget* context, QString currentTitle)
{
    auto asking = ui::TextEditDialog::ask(context,
        { .title = QStringLiteral("重命名会话"), .label = QStringLiteral("会话标题"), .text = currentTitle });
    std::optional<QString> answer = co_await std::move(asking);
    co_return answer;
}

QCoro::Task<bool> showDeleteConfirmDialog(QWidget* context, QString title)
{
    auto asking = ui::ConfirmDialog::ask(context,
        { .title = QStringLiteral("删除会话"),
            .message = QStringLiteral("确定要删除会话「") + title + QStringLiteral("」吗？此操作不可撤销。"),
            .confirmText = QStringLiteral("删除"),
            .destructive = true });
    const bool confirmed = co_await std::move(asking);
    co_return confirmed;
}
