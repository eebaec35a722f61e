/*
 * Builds the settings sheet of one conversation as a scrolling column: group members, behaviour,
 * summary, memories, and rows leading to compression and export. Two live values drive it, the
 * conversation list and this conversation's settings, and each is fetched again when its provider
 * entry is invalidated. The list decides whether the chat is a group and who belongs to it, which
 * in turn decides how the member, behaviour and memories blocks are built. Member names also
 * depend on an identity store that is read asynchronously, and its arrival runs the same member
 * update again.
 */
#include "features/conversation_settings/ui/conversation_settings_sheet.h"

#include "base/di/provider_container.h"
#include "base/live_value.h"
#include "data/store/conversation_store.h"
#include "features/chat/ui/create/group_member_picker.h"
#include "features/conversation_settings/ui/behavior_section.h"
#include "features/conversation_settings/ui/collapsible_section.h"
#include "features/conversation_settings/ui/group_member_row.h"
#include "features/conversation_settings/ui/summary_section.h"
#include "features/export/ui/export_sheet.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "settings/chat_identity_store.h"
#include "ui/app_toast.h"
#include "ui/bottom_sheet.h"
#include "ui/button.h"
#include "ui/color_role.h"
#include "ui/divider.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/scroll_bars.h"
#include "ui/scroll_to_bottom_button.h"
#include "ui/sheet_header.h"
#include "ui/spinner.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Taking an item out of a layout hands its ownership to the caller, so both the item and its
// widget are deleted here. A nested layout is emptied first, because deleting a layout does not
// delete the widgets it arranges. For nested layouts and spacers widget() is null, and deleting
// null does nothing.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->layout())
            clearLayout(item->layout());
        delete item->widget();
        delete item;
    }
}

// Until the memories block is wired in, its place says so rather than staying empty.
QWidget* memoriesStandIn()
{
    auto* block = new CollapsibleSection(QStringLiteral("重要记忆点"), ui::Icon::memory);
    block->setObjectName(QStringLiteral("MemoriesStandIn"));
    auto* text = new ui::Label(
        QStringLiteral("记忆管理即将推出。"), ui::TextStyle::body, ui::ColorRole::textSecondary);
    text->setWordWrap(true);
    block->addChild(text);
    return block;
}

} // namespace

ConversationSettingsSheet::ConversationSettingsSheet(di::ProviderContainer* container,
    const QString& conversationId, ConversationSettingsHooks hooks, QWidget* parent)
    : QWidget(parent)
    , container_(container)
    , conversationId_(conversationId)
    , hooks_(std::move(hooks))
    , scroll_(new ui::ScrollArea)
    , jump_(nullptr)
    , list_(nullptr)
    , memberBlock_(new CollapsibleSection(QStringLiteral("群聊成员（0）"), ui::Icon::group))
    , memberDivider_(new ui::Divider)
    , behaviorHost_(new QWidget)
    , summary_(new SummarySection(container, conversationId))
    , memoriesHost_(new QWidget)
    , compression_(new ui::ListRow(ui::Icon::compress, QStringLiteral("上下文压缩"),
          QStringLiteral("折叠旧对话压缩上下文，不改变原始消息")))
    , export_(new ui::ListRow(ui::Icon::download, QStringLiteral("导出此对话"),
          QStringLiteral("选择 JSON / Markdown / 纯文本 / 网页格式")))
{
    setObjectName(QStringLiteral("ConversationSettingsSheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ui::SheetHeader(QStringLiteral("会话设置")));
    column->addWidget(new ui::Divider);

    auto* content = new QWidget;
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(16, 8, 16, 24);
    list_->setSpacing(4);

    // The member block and its divider stay hidden until rebuildMembers runs for a group.
    memberBlock_->setVisible(false);
    memberDivider_->setVisible(false);
    list_->addWidget(memberBlock_);
    list_->addWidget(memberDivider_);

    auto* behaviorColumn = new QVBoxLayout(behaviorHost_);
    behaviorColumn->setContentsMargins(0, 0, 0, 0);
    list_->addWidget(behaviorHost_);
    list_->addWidget(new ui::Divider);
    list_->addWidget(summary_);
    list_->addWidget(new ui::Divider);
    auto* memoriesColumn = new QVBoxLayout(memoriesHost_);
    memoriesColumn->setContentsMargins(0, 0, 0, 0);
    list_->addWidget(memoriesHost_);
    list_->addWidget(new ui::Divider);
    compression_->setClickable(true);
    // With no compression hook set, leaveFor shows a toast starting with this title and the sheet
    // stays open.
    connect(compression_, &ui::ListRow::clicked, this,
        [this] { leaveFor(hooks_.openCompression, QStringLiteral("上下文压缩")); });
    list_->addWidget(compression_);
    list_->addWidget(new ui::Divider);
    export_->setClickable(true);
    connect(export_, &ui::ListRow::clicked, this, [this] {
        if (hooks_.openExport) {
            leaveFor(hooks_.openExport, QString());
            return;
        }
        // The function runs after this sheet has been told to close, so it captures the container
        // pointer itself rather than reaching it through the sheet.
        di::ProviderContainer* container = container_;
        leaveFor(
            [container](QWidget* context, const QString& id) { ExportSheet::open(context, id, container); },
            QString());
    });
    list_->addWidget(export_);
    list_->addStretch(1);
    scroll_->setWidget(content);

    // The jump button lies over the list in the same grid cell.
    auto* stack = new QWidget;
    auto* grid = new QGridLayout(stack);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(scroll_, 0, 0);
    jump_ = new ui::ScrollToBottomButton(
        scroll_->verticalScrollBar(), ui::ScrollJumpDirection::bottom, 120, 16);
    grid->addWidget(jump_, 0, 0);
    jump_->raise();
    column->addWidget(stack, 1);

    // Conversations come before settings, so that when the list is already loaded the first
    // behaviour block is built with the right chat kind and members.
    watchConversations();
    watchSettings();
    readIdentities();
    container_->onInvalidated(chatIdentityStoreProvider, this, [this](const QString&) { readIdentities(); });
    // onConversationsChanged rebuilds the memories block just when the kind or the members change.
    // This call makes sure the block exists when neither did.
    rebuildMemories();
}

ConversationSettingsSheet::~ConversationSettingsSheet() = default;

ui::BottomSheet* ConversationSettingsSheet::open(QWidget* context, const QString& conversationId,
    di::ProviderContainer* container, ConversationSettingsHooks hooks)
{
    auto* sheet = new ConversationSettingsSheet(container, conversationId, std::move(hooks));
    // leaveFor later opens the next sheet over this same widget, since by then this sheet is
    // closing.
    sheet->context_ = context;
    return ui::BottomSheet::open(
        context, sheet, ui::BottomSheetOptions { .initial = 0.9, .min = 0.25, .max = 0.95 });
}

void ConversationSettingsSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::color(ui::ColorRole::surface));
}

// Connects to the settings value and draws its present state at once, without waiting for a change
// signal. When the entry is dropped, the same steps run on the newly fetched value.
void ConversationSettingsSheet::watchSettings()
{
    if (settings_)
        disconnect(settings_.get(), nullptr, this, nullptr);
    settings_ = container_->get(settingsProvider, conversationId_);
    connect(settings_.get(), &LiveValueBase::changed, this, &ConversationSettingsSheet::onSettingsChanged);
    onSettingsChanged();
    // A dropped entry (the store was rebuilt, or a save invalidated it) is read anew.
    container_->onInvalidated(settingsProvider, this, [this](const QString& key) {
        // An empty key is taken to concern every conversation; a key naming another one is
        // ignored.
        if (key.isEmpty() || key == conversationId_) {
            // The old value is disconnected first, so that a late change in it cannot redraw the
            // sheet after settings_ points to the new one.
            disconnect(settings_.get(), nullptr, this, nullptr);
            settings_ = container_->get(settingsProvider, conversationId_);
            connect(settings_.get(), &LiveValueBase::changed, this,
                &ConversationSettingsSheet::onSettingsChanged);
            onSettingsChanged();
        }
    });
}

void ConversationSettingsSheet::watchConversations()
{
    conversations_ = container_->read(conversationsProvider);
    connect(conversations_.get(), &LiveValueBase::changed, this,
        &ConversationSettingsSheet::onConversationsChanged);
    container_->onInvalidated(conversationsProvider, this, [this](const QString&) {
        disconnect(conversations_.get(), nullptr, this, nullptr);
        conversations_ = container_->read(conversationsProvider);
        connect(conversations_.get(), &LiveValueBase::changed, this,
            &ConversationSettingsSheet::onConversationsChanged);
        onConversationsChanged();
    });
    onConversationsChanged();
}

// Starts the read without waiting for it: a QCoro task begins at once and runs on after the
// returned task is dropped. The sheet may be closed meanwhile, hence the QPointer check after the
// wait.
void ConversationSettingsSheet::readIdentities()
{
    QPointer<ConversationSettingsSheet> self(this);
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine's frame, whereas captures would be gone with the lambda object once this
    // method returns.
    auto read = [](QPointer<ConversationSettingsSheet> self,
                    di::ProviderContainer* container) -> QCoro::Task<void> {
        try {
            auto reading = container->readAsync(chatIdentityStoreProvider);
            std::shared_ptr<ChatIdentityStore> store = co_await std::move(reading);
            if (self) {
                self->identities_ = store;
                self->onConversationsChanged();
            }
        } catch (...) {
            // Without identities the members go by their conversation titles.
        }
    };
    read(self, container_);
}

// Works out kind, member ids and member records from the list, compares them with the stored ones
// and rebuilds just what differs. A list that has not loaded, or lacks this conversation, counts
// as a chat that is no group and has no members.
void ConversationSettingsSheet::onConversationsChanged()
{
    bool isGroup = false;
    QStringList memberIds;
    QHash<QString, QString> titles;
    if (conversations_->hasValue()) {
        // The loop goes on past the matching conversation because the titles of the others are
        // needed too: a member's id is looked up among the conversation ids for a fallback title.
        for (const Conversation& conversation : conversations_->value()) {
            titles.insert(conversation.id(), conversation.title());
            if (conversation.id() == conversationId_) {
                isGroup = conversation.isGroup();
                memberIds = isGroup ? conversation.memberIds() : QStringList();
            }
        }
    }
    std::shared_ptr<ChatIdentityStore> identities = identities_;
    const QList<GroupMemberRecord> members = groupMemberRecords(
        memberIds,
        [identities](const QString& id) {
            if (!identities)
                return QString();
            // A failed lookup yields an empty name for that one member, so the remaining records
            // are still built.
            try {
                return identities->getGroupMember(id).name;
            } catch (...) {
                return QString();
            }
        },
        [&titles](const QString& id) { return titles.value(id); });

    // Both comparisons must come before the fields are overwritten. A renamed member leaves the
    // ids equal but changes the records, so it still counts as a change; a new title on an
    // unrelated conversation does not.
    const bool kindChanged = isGroup != isGroup_;
    const bool membersChanged = members != members_ || memberIds != memberIds_;
    isGroup_ = isGroup;
    memberIds_ = memberIds;
    members_ = members;
    if (kindChanged || membersChanged)
        rebuildMembers();
    if (kindChanged) {
        // The behaviour block has another form in a group chat; it starts again from the record.
        clearBehaviorHost();
        onSettingsChanged();
        rebuildMemories();
    } else if (membersChanged) {
        // While the chat kind stays the same, the existing behaviour block is told its new members
        // instead of being replaced.
        if (behavior_)
            behavior_->setMembers(members_);
        rebuildMemories();
    }
}

// Empties the block and fills it again from members_, so the fields must be up to date before the
// call. The add button sits in the same column, is deleted with the rows and is therefore created
// anew each time.
void ConversationSettingsSheet::rebuildMembers()
{
    memberBlock_->setVisible(isGroup_);
    memberDivider_->setVisible(isGroup_);
    memberBlock_->setTitle(
        QStringLiteral("群聊成员（") + QString::number(memberIds_.size()) + QStringLiteral("）"));
    QLayout* column = memberBlock_->body()->layout();
    clearLayout(column);
    for (const GroupMemberRecord& member : members_)
        memberBlock_->addChild(new GroupMemberRow(member));
    addMembers_ = new ui::Button(QStringLiteral("添加成员"), ui::Button::Kind::tonal);
    addMembers_->setIcon(ui::Icon::personAdd);
    connect(addMembers_, &QAbstractButton::clicked, this, [this] { addMembers(); });
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 0);
    row->addWidget(addMembers_);
    row->addStretch(1);
    // The button row is a layout, not a widget, so it is added to the column directly. The cast is
    // unchecked and relies on the body using a box layout.
    static_cast<QBoxLayout*>(column)->addLayout(row);
}

// The pointers are reset together with the widgets they point to: onSettingsChanged takes a
// non-null behavior_ as a living block.
void ConversationSettingsSheet::clearBehaviorHost()
{
    clearLayout(behaviorHost_->layout());
    behavior_ = nullptr;
    settingsError_ = nullptr;
}

// Puts one of three things into the host: the behaviour block, an error text or a spinner. A block
// that already exists receives new values in place.
void ConversationSettingsSheet::onSettingsChanged()
{
    // onConversationsChanged can get here from the constructor before watchSettings has fetched
    // the value.
    if (!settings_)
        return;
    if (settings_->hasValue()) {
        if (behavior_) {
            behavior_->setSettings(settings_->value());
            return;
        }
        clearBehaviorHost();
        behavior_ = new BehaviorSection(container_, conversationId_, settings_->value(), isGroup_, members_);
        behaviorHost_->layout()->addWidget(behavior_);
        return;
    }
    // Read again after a save: the block stays, with what the user is editing, until the new
    // record arrives.
    if (settings_->isLoading() && behavior_)
        return;
    // Reached on an error or while there is no block yet. An error replaces even an existing
    // block, and a repeated loading signal replaces the earlier spinner instead of adding a
    // second.
    clearBehaviorHost();
    if (settings_->hasError()) {
        settingsError_ = new ui::Label(QStringLiteral("设置加载失败: ") + settings_->errorText(),
            ui::TextStyle::body, ui::ColorRole::danger);
        settingsError_->setWordWrap(true);
        behaviorHost_->layout()->addWidget(settingsError_);
        return;
    }
    auto* spinner = new ui::Spinner(24);
    behaviorHost_->layout()->addWidget(spinner);
    behaviorHost_->layout()->setAlignment(spinner, Qt::AlignHCenter);
}

// Deletes the old block and builds a new one for the current kind and members. A hook that returns
// null leaves the place empty.
void ConversationSettingsSheet::rebuildMemories()
{
    clearLayout(memoriesHost_->layout());
    memories_ = hooks_.memoriesSection
        ? hooks_.memoriesSection(container_, conversationId_, isGroup_, members_, memoriesHost_)
        : memoriesStandIn();
    if (memories_)
        memoriesHost_->layout()->addWidget(memories_);
}

// Closes this sheet and opens another one over the same context. Without a function to call, it
// shows a toast and leaves the sheet open.
void ConversationSettingsSheet::leaveFor(
    const std::function<void(QWidget*, const QString&)>& open, const QString& standIn)
{
    if (!open) {
        showAppToast(this, standIn + QStringLiteral("暂不可用"));
        return;
    }
    // Context and id are copied before closing, as the sheet may no longer exist when the timer
    // fires. A sheet not created through open(), or whose context is gone, uses its window.
    QPointer<QWidget> context = context_ ? context_.data() : window();
    const QString id = conversationId_;
    if (ui::BottomSheet* sheet = ui::BottomSheet::of(this))
        sheet->close();
    if (!context)
        return;
    // The next sheet opens once this one has let go of the focus.
    QTimer::singleShot(0, context.data(), [context, id, open] {
        if (context)
            open(context, id);
    });
}

// Lets the user pick members, then appends them to the stored conversation. The sheet can vanish
// during each wait, so it is checked before every later use. If it is gone once the picker
// returns, the choice is dropped; if it goes later, the write still completes, without a toast.
QCoro::Task<void> ConversationSettingsSheet::addMembers()
{
    QPointer<ConversationSettingsSheet> self(this);
    QPointer<di::ProviderContainer> container(container_);
    const QString id = conversationId_;
    try {
        auto picking = hooks_.pickMembers ? hooks_.pickMembers(this, memberIds_)
                                          : showGroupMemberPicker(this, memberIds_, container_);
        const QStringList chosen = co_await std::move(picking);
        if (chosen.isEmpty() || !self || !container) {
            if (self)
                Q_EMIT self->addMembersFinished();
            co_return;
        }
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        // The new list is built from the record the store passes in, not from memberIds_ as it
        // stood when the picker opened. The chosen ids go at the end: stored a, b and chosen c
        // give a, b, c.
        auto writing = store->edit(id, [chosen](const Conversation& stored) {
            return Conversation::Changes { .memberIds = stored.memberIds() + chosen };
        });
        const std::optional<Conversation> written = co_await std::move(writing);
        // An empty result means no record came back, so no success is reported. The finished
        // signal below is still sent.
        if (written) {
            if (self)
                showAppToast(self,
                    QStringLiteral("已添加 ") + QString::number(chosen.size()) + QStringLiteral(" 位成员"));
        }
    } catch (...) {
        // The member list stays as stored; say so rather than end without a word.
        if (self)
            showAppToast(self, QStringLiteral("添加成员失败"), std::chrono::seconds(5), true);
    }
    if (self)
        Q_EMIT self->addMembersFinished();
}
