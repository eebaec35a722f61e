#pragma once

#include "data/models/conversation.h"
#include "data/models/conversation_settings.h"
#include "features/conversation_settings/group_member_record.h"
#include "features/conversation_settings/ui/conversation_settings_hooks.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class BehaviorSection;
class ChatIdentityStore;
class CollapsibleSection;
class SummarySection;
class QVBoxLayout;
template <class T> class LiveValue;
namespace di {
class ProviderContainer;
}
namespace ui {
class BottomSheet;
class Button;
class Divider;
class Label;
class ListRow;
class ScrollArea;
class ScrollToBottomButton;
} // namespace ui

// "会话设置" of one conversation: in a group chat the members with "添加成员", then the
// behaviour, summary and memories blocks, and the ways to the compression and export sheets.
// It keeps nothing of its own: everything shown is read from the conversation's providers and
// drawn again when one of them changes.
//   ConversationSettingsSheet::open(chatScreen, conversationId, container, hooks);
class ConversationSettingsSheet : public QWidget {
    Q_OBJECT
public:
    ConversationSettingsSheet(di::ProviderContainer* container, const QString& conversationId,
        ConversationSettingsHooks hooks, QWidget* parent = nullptr);
    ~ConversationSettingsSheet() override;

    // A modal bottom sheet over the window of `context` (90 % of the height, draggable between
    // 25 % and 95 %); the compression and export sheets open over `context` too.
    static ui::BottomSheet* open(QWidget* context, const QString& conversationId,
        di::ProviderContainer* container, ConversationSettingsHooks hooks);

    const QString& conversationId() const { return conversationId_; }
    bool isGroup() const { return isGroup_; }
    const QList<GroupMemberRecord>& members() const { return members_; }

    // For tests and grabs.
    CollapsibleSection* memberSection() const { return memberBlock_; }
    // None in a single conversation; drawn anew with the member rows.
    ui::Button* addMembersButton() const { return addMembers_; }
    // None until the settings have been read, and while they cannot be.
    BehaviorSection* behaviorSection() const { return behavior_; }
    // "设置加载失败: …" while the settings cannot be read, else none.
    ui::Label* settingsError() const { return settingsError_; }
    SummarySection* summarySection() const { return summary_; }
    QWidget* memoriesSection() const { return memories_; }
    ui::ListRow* compressionEntry() const { return compression_; }
    ui::ListRow* exportEntry() const { return export_; }
    ui::ScrollArea* scrollArea() const { return scroll_; }
    ui::ScrollToBottomButton* jumpButton() const { return jump_; }

    // "添加成员": the picker, then the chosen ids appended to the stored member list.
    QCoro::Task<void> addMembers();

Q_SIGNALS:
    // A press of "添加成员" has ended, whatever its outcome.
    void addMembersFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void watchSettings();
    void watchConversations();
    void readIdentities();
    void onSettingsChanged();
    void onConversationsChanged();
    void rebuildMembers();
    void rebuildMemories();
    void clearBehaviorHost();
    // Closes this sheet, then runs `open` over the opener (or shows the stand-in toast).
    void leaveFor(const std::function<void(QWidget*, const QString&)>& open, const QString& standIn);

    di::ProviderContainer* container_;
    QString conversationId_;
    ConversationSettingsHooks hooks_;
    QPointer<QWidget> context_;
    std::shared_ptr<LiveValue<ConversationSettings>> settings_;
    std::shared_ptr<LiveValue<QList<Conversation>>> conversations_;
    std::shared_ptr<ChatIdentityStore> identities_;
    bool isGroup_ = false;
    QStringList memberIds_;
    QList<GroupMemberRecord> members_;

    ui::ScrollArea* scroll_;
    ui::ScrollToBottomButton* jump_;
    QVBoxLayout* list_;
    CollapsibleSection* memberBlock_;
    ui::Divider* memberDivider_;
    ui::Button* addMembers_ = nullptr;
    QWidget* behaviorHost_;
    BehaviorSection* behavior_ = nullptr;
    ui::Label* settingsError_ = nullptr;
    SummarySection* summary_;
    QWidget* memoriesHost_;
    QWidget* memories_ = nullptr;
    ui::ListRow* compression_;
    ui::ListRow* export_;
};
