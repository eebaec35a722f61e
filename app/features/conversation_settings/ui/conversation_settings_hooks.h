#pragma once

#include "features/conversation_settings/group_member_record.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
namespace di {
class ProviderContainer;
}

// Where the conversation settings sheet reaches blocks and sheets built elsewhere. The app's
// wiring fills them and hands them to every sheet it opens; a hook left empty gets the sheet's
// own choice (named at the hook), or its stand-in: a placeholder block, or a toast saying the
// function is not available yet.
struct ConversationSettingsHooks {
    // The memories block "重要记忆点" of one conversation (in a group chat over its members).
    std::function<QWidget*(di::ProviderContainer* container, const QString& conversationId, bool isGroup,
        const QList<GroupMemberRecord>& members, QWidget* parent)>
        memoriesSection;
    // The compression sheet of one conversation, opened over `context` once this sheet closed.
    std::function<void(QWidget* context, const QString& conversationId)> openCompression;
    // The member picker: the ids chosen, in the order chosen; empty when cancelled. Empty:
    // showGroupMemberPicker.
    std::function<QCoro::Task<QStringList>(QWidget* context, QStringList presentIds)> pickMembers;
    // The export sheet; empty: ExportSheet::open.
    std::function<void(QWidget* context, const QString& conversationId)> openExport;
};
