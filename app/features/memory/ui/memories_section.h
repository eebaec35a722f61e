#pragma once

#include "data/models/conversation_settings.h"
#include "data/models/important_memory.h"
#include "features/conversation_settings/group_member_record.h"
#include "features/conversation_settings/ui/collapsible_section.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

template <class T> class LiveValue;
class MemoryBlacklistCard;
class MemorySettingsCard;
class MemoryTile;
namespace di {
class ProviderContainer;
}
namespace ui {
class BusyGroup;
class Button;
class IconButton;
class Label;
class TextField;
class ToggleSwitch;
} // namespace ui

// "重要记忆点" of the conversation settings: the memory tools (clear all, curate, catch-up and
// full re-extraction), the memory settings and blacklist cards, the automatic-memory and
// memory-sync switches with the memory code, and the conversation's memory points as cards
// (grouped by source in a group chat) with selection and batch delete. It keeps no data of its
// own: every change goes to the stores and the providers the screens watch.
class MemoriesSection : public CollapsibleSection {
    Q_OBJECT
public:
    // Cards shown before "展开全部".
    static constexpr int shownAtFirst = 30;

    MemoriesSection(
        di::ProviderContainer* container, const QString& conversationId, QWidget* parent = nullptr);
    ~MemoriesSection() override;

    const QString& conversationId() const { return conversationId_; }

    // Makes the section a group chat's with these members (the settings sheet knows their
    // display names). Until called, the section finds out itself from the stored conversation,
    // naming members by their conversation titles.
    void setGroup(bool isGroup, const QList<GroupMemberRecord>& members);
    bool isGroup() const { return isGroup_; }

    // The loaded memory list as shown (empty while loading or after a failure).
    QList<ImportantMemory> loadedMemories() const;
    // The group key of one memory: "general", "role:<key>" or "role:unknown".
    QString groupKeyFor(const ImportantMemory& memory) const;
    // The label of a group key.
    QString groupLabelFor(const QString& key) const;

    // A tool or a batch delete runs, from its press until it has ended.
    bool isBusy() const;
    bool showsAll() const { return showAll_; }
    const QStringList& selection() const { return selection_; }

    // Controls, for tests and the sheet.
    ui::Button* addButton() const { return add_; }
    ui::Button* clearAllButton() const { return clearAll_; }
    ui::Button* curateButton() const { return curate_; }
    ui::Button* catchUpButton() const { return catchUp_; }
    ui::Button* reextractButton() const { return reextract_; }
    MemorySettingsCard* settingsCard() const { return settingsCard_; }
    MemoryBlacklistCard* blacklistCard() const { return blacklistCard_; }
    ui::ToggleSwitch* autoMemorySwitch() const { return autoSwitch_; }
    ui::ToggleSwitch* memorySyncSwitch() const { return syncSwitch_; }
    // The note under the automatic-memory switch; hidden while automatic memory is on.
    ui::Label* autoOffNote() const { return autoOffNote_; }
    // The memory code row; hidden while memory sync is off.
    QWidget* codeRow() const { return codeRow_; }
    ui::TextField* codeField() const { return codeField_; }
    // Shown only while a code is stored.
    ui::IconButton* clearCodeButton() const { return clearCode_; }
    // The list's state text (empty list, loading failure), or none.
    ui::Label* listStatus() const { return listStatus_; }
    QWidget* selectionBar() const { return selectionBar_; }
    ui::Label* selectionCount() const { return selectionCount_; }
    ui::IconButton* batchDeleteButton() const { return batchDelete_; }
    ui::Button* expandButton() const { return expand_; }
    const QList<MemoryTile*>& tiles() const { return tiles_; }
    // The group blocks of a group chat, in order.
    const QList<CollapsibleSection*>& groups() const { return groups_; }

    // Only letters and digits, at most four.
    static QString filterCode(const QString& text);

    QCoro::Task<void> patchSettings(std::optional<bool> autoMemory, std::optional<bool> memorySync,
        std::optional<QString> memoryCode, bool clearMemoryCode = false);
    QCoro::Task<void> commitCode(QString text);
    void toggleSelection(const QString& memoryId);
    void clearSelection();
    void setShowAll(bool showAll);
    QCoro::Task<void> confirmBatchDelete();
    QCoro::Task<void> addMemory();
    QCoro::Task<void> clearAll();
    // The long-running tools: batch extraction of all or only new messages, and curation.
    QCoro::Task<void> batchExtract(bool all);
    QCoro::Task<void> curate();

private:
    void watchMemories();
    void watchSettings();
    void showSettings();
    void rebuildList();
    void clearList();
    void setBusy(bool busy);
    // Greys the tools and the batch delete while one of them runs.
    void applyBusy();
    QCoro::Task<void> learnGroup();
    // The memories the clearing and the curation act on: the section's own conversation's.
    QList<ImportantMemory> ownMemories() const;

    di::ProviderContainer* container_;
    QString conversationId_;
    bool isGroup_ = false;
    bool groupGiven_ = false;
    QList<GroupMemberRecord> members_;
    std::shared_ptr<LiveValue<QList<ImportantMemory>>> memories_;
    std::shared_ptr<LiveValue<ConversationSettings>> settings_;

    bool busy_ = false;
    // The tools and the batch delete, one at a time, once per press.
    ui::BusyGroup* actions_ = nullptr;
    bool showAll_ = false;
    QStringList selection_;

    ui::Button* add_;
    ui::Button* clearAll_;
    ui::Button* curate_;
    ui::Button* catchUp_;
    ui::Button* reextract_;
    MemorySettingsCard* settingsCard_;
    MemoryBlacklistCard* blacklistCard_;
    ui::ToggleSwitch* autoSwitch_;
    ui::Label* autoOffNote_;
    ui::ToggleSwitch* syncSwitch_;
    QWidget* codeRow_;
    ui::TextField* codeField_;
    ui::IconButton* clearCode_;
    QWidget* list_;
    ui::Label* listStatus_ = nullptr;
    QWidget* selectionBar_ = nullptr;
    ui::Label* selectionCount_ = nullptr;
    ui::IconButton* batchDelete_ = nullptr;
    ui::Button* expand_ = nullptr;
    QList<MemoryTile*> tiles_;
    QList<CollapsibleSection*> groups_;
};
