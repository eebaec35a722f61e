#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

class QWidget;

namespace di {
class ProviderContainer;
}

// The conversation list's "export the selected conversations": writes them into one JSON file
// chosen in the save dialog, then says "已导出 N 个会话到：<path>" (nothing when the dialog is
// cancelled) or "导出失败：<error>". Never throws. Yields whether a file was written.
QCoro::Task<bool> exportSelectedConversations(
    QWidget* context, QStringList conversationIds, di::ProviderContainer* container);
