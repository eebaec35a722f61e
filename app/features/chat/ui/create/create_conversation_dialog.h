#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;
namespace di {
class ProviderContainer;
}

// "新建会话": asks for a single conversation or an AI group chat and creates it. Gives the new
// conversation's id, or none when the user cancelled or nothing was created. Store errors reach
// the caller; what was written before stays.
//   if (const auto id = co_await showCreateConversationDialog(this, container)) select(*id);
QCoro::Task<std::optional<QString>> showCreateConversationDialog(
    QWidget* context, di::ProviderContainer* container);

// The two ways out of the dialog, for callers that know what they want.
class CreateConversationFlow {
public:
    // A conversation "新对话 M/D" with default settings.
    static QCoro::Task<QString> _createSingle(di::ProviderContainer* container);
    // Asks for at least one member among the existing single conversations and creates the
    // group "AI 群聊 M/D" with the default model's context window; none when nothing was made.
    static QCoro::Task<std::optional<QString>> _createGroup(
        QWidget* context, di::ProviderContainer* container);
};
