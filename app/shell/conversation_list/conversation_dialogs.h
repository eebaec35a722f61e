#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

// The two dialogs of the conversation row actions.

// "重命名会话": the new title, trimmed (possibly empty), or none when cancelled.
QCoro::Task<std::optional<QString>> showRenameDialog(QWidget* context, QString currentTitle);

// "删除会话": true only when the user pressed "删除".
QCoro::Task<bool> showDeleteConfirmDialog(QWidget* context, QString title);
