/*
 * Builds the memory page of one conversation's settings and keeps it in step with two live values,
 * one holding the memories and one the settings. watchMemories and watchSettings fetch them; a
 * change then leads to rebuildList, which throws the list away and makes it anew, or to
 * showSettings, which sets the switches and the code field. User actions run the other way, as
 * coroutines that ask in a dialog where needed and then write to a store. These work with copied
 * ids and guarded pointers, since the section may be closed while they wait. The selection and the
 * "show all" state live outside the list's widgets and so outlast each rebuild.
 */
#include "features/memory/ui/memories_section.h"

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "base/error_text.h"
#include "base/live_value.h"
#include "data/models/conversation.h"
#include "data/store/conversation_store.h"
#include "data/store/important_memory_store.h"
#include "features/memory/ui/memory_blacklist_card.h"
#include "features/memory/ui/memory_settings_card.h"
#include "features/memory/ui/memory_tile.h"
#include "providers/settings_providers.h"
#include "providers/shared_chat_providers.h"
#include "providers/store_providers.h"
#include "sync/backup_service.h"
#include "ui/app_toast.h"
#include "ui/busy_group.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/confirm_dialog.h"
#include "ui/dialog.h"
#include "ui/divider.h"
#include "ui/flow_layout.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/kit_paint.h"
#include "ui/label.h"
#include "ui/list_row.h"
#include "ui/spinner.h"
#include "ui/text_field.h"
#include "ui/toggle_switch.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A box in the soft primary tint with an outline: the tools box and the selection bar.
class TintedBox : public QWidget {
public:
    explicit TintedBox(QWidget* parent = nullptr)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::color(ui::ColorRole::outline), 1));
        painter.setBrush(ui::color(ui::ColorRole::primarySoft));
        // The one-pixel pen is centred on the path, so the rectangle is drawn in by half a pixel
        // on each side; without this the outer half of the outline would fall outside the widget
        // and be clipped.
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::metrics::cardRadius, ui::metrics::cardRadius);
    }
};

// The button is returned without a parent; it gets one when the layout it is put in is installed
// on a widget.
ui::Button* toolButton(const QString& text, ui::Icon icon)
{
    auto* button = new ui::Button(text, ui::Button::Kind::outlined);
    button->setSize(ui::Button::Size::small);
    button->setIcon(icon);
    return button;
}

// Empties a layout for good, nested layouts first. Taking index 0 until nothing is left avoids
// skipping items as the indexes shift. An item that holds no widget gives null, which delete
// accepts. Widgets are deleted at once, not later, so pointers to them are dangling as soon as
// this returns; clearList resets the section's own for that reason.
void deleteLayoutItems(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->layout())
            deleteLayoutItems(item->layout());
        delete item->widget();
        delete item;
    }
}

} // namespace

// The controls are made without parents and handed over as the page is put together from top to
// bottom. Watching starts last, because watchSettings and watchMemories fill the controls straight
// away, and rebuildList needs the layout of list_ to exist.
MemoriesSection::MemoriesSection(
    di::ProviderContainer* container, const QString& conversationId, QWidget* parent)
    : CollapsibleSection(QStringLiteral("重要记忆点"), ui::Icon::memory, parent)
    , container_(container)
    , conversationId_(conversationId)
    , add_(new ui::Button(QStringLiteral("添加"), ui::Button::Kind::text))
    , clearAll_(toolButton(QStringLiteral("一键清空记忆点"), ui::Icon::deleteItem))
    , curate_(toolButton(QStringLiteral("整理记忆点"), ui::Icon::sparkle))
    , catchUp_(toolButton(QStringLiteral("补跑未提取"), ui::Icon::check))
    , reextract_(toolButton(QStringLiteral("全部重刷"), ui::Icon::refresh))
    , settingsCard_(new MemorySettingsCard(container, conversationId))
    , blacklistCard_(new MemoryBlacklistCard(container))
    , autoSwitch_(new ui::ToggleSwitch)
    , autoOffNote_(new ui::Label(
          QStringLiteral(
              "已关闭自动提取：之后只有你手动添加的内容会被记住。长对话里模型可能忘记早先说过的约定、"
              "称呼与禁忌，也可能在压缩后彻底失去早期上下文——建议仅在特别在意 token 成本时关闭。"),
          ui::TextStyle::bodySmall, ui::ColorRole::textSecondary))
    , syncSwitch_(new ui::ToggleSwitch)
    , codeRow_(new QWidget)
    , codeField_(new ui::TextField(QStringLiteral("人格编号（4 位字母/数字）")))
    , clearCode_(new ui::IconButton(ui::Icon::close, QStringLiteral("清空编码")))
    , list_(new QWidget)
{
    setObjectName(QStringLiteral("MemoriesSection"));
    add_->setIcon(ui::Icon::add);
    add_->setSize(ui::Button::Size::small);
    addHeaderAction(add_);
    // The returned task is dropped, but the coroutine runs on without it. This is why addMemory
    // has to guard what it uses after each wait.
    connect(add_, &QAbstractButton::clicked, this, [this] { addMemory(); });

    // 1. The tools.
    auto* tools = new TintedBox;
    auto* toolsColumn = new QVBoxLayout(tools);
    toolsColumn->setContentsMargins(12, 12, 12, 12);
    toolsColumn->setSpacing(8);
    toolsColumn->addWidget(new ui::Label(QStringLiteral("记忆点操作"), ui::TextStyle::titleSmall));
    auto* toolRow = new ui::FlowLayout(8, 8);
    clearAll_->setTintRole(ui::ColorRole::danger);
    for (ui::Button* b : { clearAll_, curate_, catchUp_, reextract_ })
        toolRow->addWidget(b);
    toolsColumn->addLayout(toolRow);
    addChild(tools);
    actions_ = new ui::BusyGroup(this);
    // Each tool hands its task to the group, which thereby knows when the action has ended and not
    // only when it was pressed. A change of the busy state comes back through applyBusy.
    actions_->bind(clearAll_, [this] { return clearAll(); });
    actions_->bind(curate_, [this] { return curate(); });
    actions_->bind(catchUp_, [this] { return batchExtract(false); });
    actions_->bind(reextract_, [this] { return batchExtract(true); });
    connect(actions_, &ui::BusyGroup::busyChanged, this, &MemoriesSection::applyBusy);

    // 2. The two global cards.
    addChild(settingsCard_);
    addChild(blacklistCard_);

    // 3-6. The switches, the note and the code row.
    auto* autoRow = new ui::ListRow(std::nullopt, QStringLiteral("自动提取记忆点"),
        QStringLiteral("每轮对话后判断是否值得记住；重要偏好与决策会自动保留"));
    autoRow->setTrailing(autoSwitch_);
    addChild(autoRow);
    autoOffNote_->setObjectName(QStringLiteral("autoOffNote"));
    addChild(autoOffNote_);
    auto* syncRow = new ui::ListRow(std::nullopt, QStringLiteral("记忆同步（跨会话共享）"),
        QStringLiteral("本会话会读取其他开启此开关的会话的记忆点；各会话数据仍各自独立"));
    syncRow->setTrailing(syncSwitch_);
    addChild(syncRow);
    // clicked comes from the user's press and not from setChecked, so showing stored settings in
    // showSettings does not write them back. Each switch passes a value for its own setting only
    // and empty optionals for the rest.
    connect(autoSwitch_, &QAbstractButton::clicked, this, [this](bool on) { patchSettings(on, {}, {}); });
    connect(syncSwitch_, &QAbstractButton::clicked, this, [this](bool on) { patchSettings({}, on, {}); });

    auto* codeLayout = new QHBoxLayout(codeRow_);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    codeLayout->setSpacing(8);
    codeLayout->addWidget(
        new ui::IconView(ui::Icon::key, ui::ColorRole::textSecondary, 18), 0, Qt::AlignTop | Qt::AlignLeft);
    codeField_->setPlaceholder(QStringLiteral("留空 = 公共池"));
    codeField_->setHelper(QStringLiteral("只有编码相同的会话才互相共享记忆"));
    clearCode_->setSize(ui::IconButton::Size::small);
    codeField_->addTrailing(clearCode_);
    codeLayout->addWidget(codeField_, 1);
    addChild(codeRow_);
    // textEdited is sent for the user's edits but not for setText, so putting the filtered text
    // back does not call this again. The code is stored at the fourth valid character without
    // Enter: "ab-1" becomes "ab1" and waits, then "ab1c" is committed and stored as "AB1C".
    connect(codeField_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
        const QString kept = filterCode(typed);
        if (kept != typed)
            codeField_->lineEdit()->setText(kept);
        if (kept.size() == 4)
            commitCode(kept);
    });
    // Enter matters for an emptied field, which removes the stored code; with one to three
    // characters commitCode does nothing.
    connect(codeField_, &ui::TextField::submitted, this, [this] { commitCode(codeField_->text()); });
    connect(clearCode_, &QAbstractButton::clicked, this, [this] { patchSettings({}, {}, {}, true); });

    // 7. The list.
    addChild(new ui::Divider);
    auto* listColumn = new QVBoxLayout(list_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(8);
    addChild(list_);

    // An empty key means that the provider was invalidated for all conversations, so it counts as
    // a match here and in the two handlers below. Watching again fetches a fresh live value in
    // place of the outdated one.
    container_->onInvalidated(memoriesProvider, this, [this](const QString& key) {
        if (key.isEmpty() || key == conversationId_)
            watchMemories();
    });
    // The group list matters only while the section shows a group; a single chat would otherwise
    // rebuild for a value it does not use.
    container_->onInvalidated(groupMemoriesProvider, this, [this](const QString& key) {
        if (isGroup_ && (key.isEmpty() || key == conversationId_))
            watchMemories();
    });
    container_->onInvalidated(settingsProvider, this, [this](const QString& key) {
        if (key.isEmpty() || key == conversationId_)
            watchSettings();
    });
    watchSettings();
    watchMemories();
    // Runs after the first display, so the section starts as a single chat and turns into a
    // group's once the stored conversation has been read, unless setGroup has been called by then.
    learnGroup();
}

MemoriesSection::~MemoriesSection() = default;

// Marks the members as given from outside, which makes a learnGroup still under way drop its own
// result. A change of kind needs the other provider, and watchMemories rebuilds the list itself;
// otherwise only members or names can differ, and regrouping the loaded memories is enough.
void MemoriesSection::setGroup(bool isGroup, const QList<GroupMemberRecord>& members)
{
    groupGiven_ = true;
    const bool changed = isGroup != isGroup_;
    isGroup_ = isGroup;
    members_ = isGroup ? members : QList<GroupMemberRecord> {};
    if (changed)
        watchMemories();
    else
        rebuildList();
}

// Reads the conversation and then each member's conversation for its title. The section may be
// destroyed or told its members during any of these waits, so nothing of it is touched until the
// check after the last one.
QCoro::Task<void> MemoriesSection::learnGroup()
{
    QPointer<MemoriesSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    const QString id = conversationId_;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        auto reading = store->get(id);
        const std::optional<Conversation> conversation = co_await std::move(reading);
        if (!conversation || !conversation->isGroup())
            co_return;
        QHash<QString, QString> titles;
        for (const QString& memberId : conversation->memberIds()) {
            auto one = store->get(memberId);
            const std::optional<Conversation> member = co_await std::move(one);
            // A member whose conversation is no longer found gets no entry, and the lookup further
            // down then yields an empty title for it.
            if (member)
                titles.insert(memberId, member->title());
        }
        // Members given by the caller win over the ones found here, even if they came while the
        // titles were being read.
        if (!self || groupGiven_)
            co_return;
        const QList<GroupMemberRecord> records = groupMemberRecords(
            conversation->memberIds(), [](const QString&) { return QString(); },
            [&titles](const QString& memberId) { return titles.value(memberId); });
        setGroup(true, records);
        // setGroup has just set the flag as if the members came from outside. It is taken back
        // because they were only worked out here.
        groupGiven_ = false;
    } catch (...) {
        // Shown as a single conversation.
    }
}

// Picks the provider by the present kind of chat, so it has to run again whenever isGroup_
// changes. The list is also rebuilt at once, since a value that is already loaded may have no
// further change to announce.
void MemoriesSection::watchMemories()
{
    // The old value is shared and can live on with another holder. Left connected, it would go on
    // triggering rebuilds after it has been replaced.
    if (memories_)
        disconnect(memories_.get(), nullptr, this, nullptr);
    memories_ = container_->get(isGroup_ ? groupMemoriesProvider : memoriesProvider, conversationId_);
    connect(memories_.get(), &LiveValueBase::changed, this, &MemoriesSection::rebuildList);
    rebuildList();
}

// Works as watchMemories does: let go of the old value, connect the new one, and show its state
// without waiting for a change.
void MemoriesSection::watchSettings()
{
    if (settings_)
        disconnect(settings_.get(), nullptr, this, nullptr);
    settings_ = container_->get(settingsProvider, conversationId_);
    connect(settings_.get(), &LiveValueBase::changed, this, &MemoriesSection::showSettings);
    showSettings();
}

void MemoriesSection::showSettings()
{
    // Until the settings arrive: automatic memory on, sync off, no code.
    const bool loaded = settings_ && settings_->hasValue();
    const bool autoMemory = loaded ? settings_->value().autoMemory() : true;
    const bool sync = loaded ? settings_->value().memorySync() : false;
    const std::optional<QString> code = loaded ? settings_->value().memoryCode() : std::nullopt;
    {
        // Signals stay blocked while the stored state is put into the switches, so that showing a
        // setting is not taken for changing it.
        const QSignalBlocker a(autoSwitch_), b(syncSwitch_);
        autoSwitch_->setChecked(autoMemory);
        syncSwitch_->setChecked(sync);
    }
    autoOffNote_->setVisible(!autoMemory);
    codeRow_->setVisible(sync);
    // Uncommitted typing gives way to the stored code whenever the settings arrive anew.
    codeField_->setText(code.value_or(QString()));
    clearCode_->setVisible(code && !code->isEmpty());
}

// The limit of 128 is needed because isLetterOrNumber also accepts Chinese characters and
// full-width digits. From "a中-1b2c" the loop keeps a, 1, b and 2 and stops there, giving "a1b2".
// Case is left alone here; commitCode turns it to upper case.
QString MemoriesSection::filterCode(const QString& text)
{
    QString kept;
    for (const QChar c : text) {
        if (c.unicode() < 128 && c.isLetterOrNumber())
            kept += c;
        if (kept.size() == 4)
            break;
    }
    return kept;
}

// Lays the given changes over the settings as stored, not as shown, and saves the result. An empty
// memoryCode means that no new code is given, so removing the code needs its own flag. After a
// successful save nothing is updated here; the display follows the settings provider. On failure
// the invalidation leads through the constructor's handler to watchSettings and showSettings,
// which put the switches back.
QCoro::Task<void> MemoriesSection::patchSettings(std::optional<bool> autoMemory,
    std::optional<bool> memorySync, std::optional<QString> memoryCode, bool clearMemoryCode)
{
    QPointer<di::ProviderContainer> container(container_);
    const QString id = conversationId_;
    try {
        auto opening = container->readAsync(conversationStoreProvider);
        std::shared_ptr<ConversationStore> store = co_await std::move(opening);
        auto reading = store->getSettings(id);
        const ConversationSettings current = co_await std::move(reading);
        ConversationSettings::Changes changes;
        changes.autoMemory = autoMemory;
        changes.memorySync = memorySync;
        changes.memoryCode = memoryCode;
        changes.clearMemoryCode = clearMemoryCode;
        changes.updatedAt = Clock::instance().nowUtc();
        auto saving = store->saveSettings(current.copyWith(changes));
        co_await std::move(saving);
    } catch (...) {
        // Nothing is shown; the switches go back to what is stored (nothing was written, so no
        // write brings the stored settings back by itself).
        if (container)
            container->invalidate(settingsProvider, id);
    }
}

// An empty text removes the code, four characters are stored in upper case, and any other length
// is ignored without a message: " ab1c " is stored as "AB1C", while "ab1" changes nothing. Only
// the length is tested here; the kind of characters is settled earlier by filterCode as the user
// types.
QCoro::Task<void> MemoriesSection::commitCode(QString text)
{
    const QString code = text.trimmed().toUpper();
    if (code.isEmpty()) {
        auto clearing = patchSettings({}, {}, {}, true);
        co_await std::move(clearing);
    } else if (code.size() == 4) {
        auto storing = patchSettings({}, {}, code);
        co_await std::move(storing);
    }
}

QList<ImportantMemory> MemoriesSection::loadedMemories() const
{
    if (memories_ && memories_->hasValue())
        return memories_->value();
    return {};
}

// The result is also empty while the list is loading or has failed, so a caller cannot tell that
// from a conversation without memories.
QList<ImportantMemory> MemoriesSection::ownMemories() const
{
    QList<ImportantMemory> own;
    for (const ImportantMemory& memory : loadedMemories())
        if (memory.conversationId() == conversationId_)
            own << memory;
    return own;
}

// The order of the tests decides. The conversation's own memories go by their scope, to a role or
// to "general". One that belongs to a member's conversation goes under that member's id, whatever
// its scope says. From elsewhere, a role memory keeps its scope key and the rest share
// "role:unknown".
QString MemoriesSection::groupKeyFor(const ImportantMemory& memory) const
{
    if (memory.conversationId() == conversationId_) {
        if (memory.scope() == QStringLiteral("role"))
            return QStringLiteral("role:") + memory.scopeKey();
        return QStringLiteral("general");
    }
    for (const GroupMemberRecord& member : members_)
        if (member.id == memory.conversationId())
            return QStringLiteral("role:") + member.id;
    if (memory.scope() == QStringLiteral("role"))
        return QStringLiteral("role:") + memory.scopeKey();
    return QStringLiteral("role:unknown");
}

// The part after the prefix may be a member's id or a name, so both are compared. With a member of
// id "m1" named "Ann", "role:m1" gives "Ann 的记忆"; "role:Bob" without such a member gives
// "角色「Bob」的记忆". A key without the prefix is returned as it is.
QString MemoriesSection::groupLabelFor(const QString& key) const
{
    if (key == QStringLiteral("general"))
        return QStringLiteral("通用记忆（所有角色共享）");
    const QString prefix = QStringLiteral("role:");
    // Members first, so one named "unknown" keeps its own label.
    if (key.startsWith(prefix)) {
        const QString rest = key.mid(prefix.size());
        for (const GroupMemberRecord& member : members_)
            if (member.id == rest || member.name == rest)
                return member.name + QStringLiteral(" 的记忆");
        if (key == QStringLiteral("role:unknown"))
            return QStringLiteral("其他来源的记忆");
        return QStringLiteral("角色「") + rest + QStringLiteral("」的记忆");
    }
    return key;
}

// The pointers are reset together with the deletion because the accessors hand them out and
// applyBusy tests batchDelete_ for null. The selection and showAll_ are kept, as the next rebuild
// reads them.
void MemoriesSection::clearList()
{
    deleteLayoutItems(list_->layout());
    listStatus_ = nullptr;
    selectionBar_ = nullptr;
    selectionCount_ = nullptr;
    batchDelete_ = nullptr;
    expand_ = nullptr;
    tiles_.clear();
    groups_.clear();
}

// Shows one of four states, tested in this order: loading, failed, empty, or the cards. The first
// three return early, so after them the selection bar, the tiles and the expand button stay null
// or empty.
void MemoriesSection::rebuildList()
{
    clearList();
    auto* column = static_cast<QVBoxLayout*>(list_->layout());
    if (!memories_ || memories_->isLoading()) {
        auto* spinner = new ui::Spinner(20);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    // An error takes over the list only when there is no value to show; with a value at hand the
    // cards stay.
    if (!memories_->hasValue() && memories_->hasError()) {
        listStatus_ = new ui::Label(QStringLiteral("加载失败: ") + memories_->errorText(),
            ui::TextStyle::body, ui::ColorRole::danger);
        column->addWidget(listStatus_);
        return;
    }
    const QList<ImportantMemory>& all = memories_->value();
    // With a selection still held, an empty list goes on to the bar below, so that the user can
    // still see and cancel the selection.
    if (all.isEmpty() && selection_.isEmpty()) {
        listStatus_ = new ui::Label(QStringLiteral("暂无记忆点。重要偏好与决策会自动提取，也可手动添加。"),
            ui::TextStyle::body, ui::ColorRole::textSecondary);
        column->addWidget(listStatus_);
        return;
    }
    const bool selecting = !selection_.isEmpty();
    if (selecting) {
        auto* bar = new TintedBox;
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(8);
        auto* close = new ui::IconButton(ui::Icon::close, QStringLiteral("取消选择"));
        close->setSize(ui::IconButton::Size::small);
        connect(close, &QAbstractButton::clicked, this, &MemoriesSection::clearSelection);
        row->addWidget(close);
        // Counts the chosen ids, including any whose cards are not among those shown at the
        // moment.
        selectionCount_ = new ui::Label(
            QStringLiteral("已选 ") + QString::number(selection_.size()) + QStringLiteral(" 条"),
            ui::TextStyle::body);
        row->addWidget(selectionCount_, 1);
        batchDelete_ = new ui::IconButton(ui::Icon::deleteItem, QStringLiteral("删除所选"));
        batchDelete_->setSize(ui::IconButton::Size::small);
        batchDelete_->setRole(ui::ColorRole::danger);
        // The button is new after each rebuild and so has to be bound each time. Its enabled state
        // is set here too, because a rebuild in the middle of a running action brings no
        // busyChanged that would grey it.
        actions_->bind(batchDelete_, [this] { return confirmBatchDelete(); });
        batchDelete_->setEnabled(!isBusy());
        row->addWidget(batchDelete_);
        selectionBar_ = bar;
        column->addWidget(bar);
        column->addWidget(new ui::Label(QStringLiteral("点按卡片可切换选中，右键或长按也可以"),
            ui::TextStyle::caption, ui::ColorRole::textSecondary));
    }

    // mid copes with lists shorter than the limit and returns them whole. Of 42 memories, 30 are
    // shown at first and the button at the end offers the other 12.
    const QList<ImportantMemory> shown = showAll_ ? all : all.mid(0, shownAtFirst);
    // Makes a card and records it in tiles_, which therefore follows the order of creation: list
    // order in a single chat, group by group in a group chat. The id is captured by value, since
    // the memory it comes from may be replaced before the card is pressed.
    auto tileFor = [this, selecting](const ImportantMemory& memory) {
        const QString id = memory.id();
        auto* tile = new MemoryTile(container_, memory, selection_.contains(id), selecting,
            [self = QPointer<MemoriesSection>(this), id] {
                // Toggled after the tile's own event has finished: the rebuild deletes the tile.
                QMetaObject::invokeMethod(
                    self,
                    [self, id] {
                        if (self)
                            self->toggleSelection(id);
                    },
                    Qt::QueuedConnection);
            });
        tiles_ << tile;
        return tile;
    };
    if (!isGroup_) {
        for (const ImportantMemory& memory : shown)
            column->addWidget(tileFor(memory));
    } else {
        // A QHash has no order of its own, so the keys are also noted as they first appear.
        // Memories with the keys general, role:a, general give the block "general" with two cards,
        // then "role:a" with one.
        QStringList order;
        QHash<QString, QList<ImportantMemory>> byKey;
        for (const ImportantMemory& memory : shown) {
            const QString key = groupKeyFor(memory);
            if (!byKey.contains(key))
                order << key;
            byKey[key] << memory;
        }
        for (const QString& key : order) {
            const QList<ImportantMemory>& members = byKey.value(key);
            // The number in the title is that of the cards in the block. While the list is cut to
            // the first 30, memories beyond them are not counted.
            auto* group = new CollapsibleSection(groupLabelFor(key) + QStringLiteral("（")
                    + QString::number(members.size()) + QStringLiteral(" 条）"),
                key == QStringLiteral("general") ? ui::Icon::web : ui::Icon::thinking);
            group->setObjectName(key);
            for (const ImportantMemory& memory : members)
                group->addChild(tileFor(memory));
            // The blocks are made anew each time, so one that the user has folded is open again
            // after a rebuild.
            group->setExpanded(true);
            groups_ << group;
            column->addWidget(group);
        }
    }
    if (all.size() > shownAtFirst) {
        // The 30 in the folding text is written out, so a change of shownAtFirst has to change it
        // as well.
        expand_
            = new ui::Button(showAll_ ? QStringLiteral("收起（仅显示前 30 条）")
                                      : QStringLiteral("还有 ") + QString::number(all.size() - shownAtFirst)
                        + QStringLiteral(" 条，点此展开全部（可能卡顿）"),
                ui::Button::Kind::outlined);
        expand_->setIcon(showAll_ ? ui::Icon::chevronUp : ui::Icon::chevronDown);
        connect(expand_, &QAbstractButton::clicked, this, [this] { setShowAll(!showAll_); });
        column->addWidget(expand_);
    }
}

// There is no separate selection mode: the first chosen card brings up the bar, and taking back
// the last one removes it. The ids keep the order in which they were chosen, which is also the
// order of deletion.
void MemoriesSection::toggleSelection(const QString& memoryId)
{
    if (selection_.contains(memoryId))
        selection_.removeAll(memoryId);
    else
        selection_ << memoryId;
    rebuildList();
}

void MemoriesSection::clearSelection()
{
    selection_.clear();
    rebuildList();
}

void MemoriesSection::setShowAll(bool showAll)
{
    showAll_ = showAll;
    rebuildList();
}

// Busy has two sources: the flag set through setBusy and an action running in the button group.
// Either one is enough to hold the buttons back.
bool MemoriesSection::isBusy() const
{
    return busy_ || (actions_ && actions_->isBusy());
}

void MemoriesSection::setBusy(bool busy)
{
    busy_ = busy;
    applyBusy();
}

void MemoriesSection::applyBusy()
{
    // The running one shows its spinner; the others wait.
    const bool busy = isBusy();
    for (QAbstractButton* b :
        std::initializer_list<QAbstractButton*> { clearAll_, curate_, catchUp_, reextract_, batchDelete_ }) {
        // batchDelete_ is null while nothing is selected. The button whose action is running is
        // passed over, as its state belongs to the group until the action ends.
        if (b && (!actions_ || b != actions_->runningButton()))
            b->setEnabled(!busy);
    }
}

// Asks first, then deletes one memory at a time. Once confirmed, the deletion no longer needs the
// section: if that is closed meanwhile, the rest is still deleted and only the messages are left
// out.
QCoro::Task<void> MemoriesSection::confirmBatchDelete()
{
    QPointer<MemoriesSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    const QString id = conversationId_;
    const int count = int(selection_.size());
    auto asking = ui::ConfirmDialog::ask(this,
        { .title = QStringLiteral("删除 ") + QString::number(count) + QStringLiteral(" 条记忆点？"),
            .message = QStringLiteral("这些记忆点会被永久删除（会同步到已配对设备），此操作不可撤销。"),
            .confirmText = QStringLiteral("删除"),
            .destructive = true });
    const bool yes = co_await std::move(asking);
    if (!yes || !self || !container)
        co_return;
    // A copy, so that the loop neither reads from a closed section nor is disturbed by cards
    // chosen while it runs.
    const QStringList chosen = selection_;
    try {
        auto opening = container->readAsync(memoryStoreProvider);
        std::shared_ptr<ImportantMemoryStore> store = co_await std::move(opening);
        // One after the other, in selection order; each is marked deleted so no sync revives it.
        for (const QString& memoryId : chosen) {
            auto deleting = store->deleteMemory(memoryId);
            co_await std::move(deleting);
        }
    } catch (...) {
        // Those deleted before the failure stay deleted; the list shows what is left.
        if (self)
            showAppToast(self, QStringLiteral("删除失败：") + errorText(std::current_exception()),
                std::chrono::seconds(5), true);
        // The selection is kept on this path, so the user can try again without choosing anew.
        co_return;
    }
    if (!self)
        co_return;
    showAppToast(self, QStringLiteral("已删除 ") + QString::number(count) + QStringLiteral(" 条记忆点"));
    // Comes only after full success; the rebuild it causes also removes the selection bar.
    clearSelection();
}

// Asks for a text and tags in a dialog and stores them as a memory of this conversation. After the
// dialog only the copied id and the container are used, so the memory is stored even if the
// section has been closed by then.
QCoro::Task<void> MemoriesSection::addMemory()
{
    QPointer<MemoriesSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    const QString id = conversationId_;
    auto* dialog = new ui::Dialog(this, QStringLiteral("添加记忆点"));
    auto* content = new ui::TextField(QStringLiteral("内容"));
    content->setObjectName(QStringLiteral("content"));
    auto* tags = new ui::TextField(QStringLiteral("标签（逗号分隔）"));
    tags->setObjectName(QStringLiteral("tags"));
    dialog->body()->addWidget(content);
    dialog->body()->addWidget(tags);
    dialog->addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);
    ui::Button* add
        = dialog->addAction(QStringLiteral("添加"), ui::Button::Kind::filled, ui::ModalLayer::Accepted, true);
    // A blank content would close the dialog and store nothing, without a word: "添加" waits for one.
    auto hasContent = [content] { return !content->text().trimmed().isEmpty(); };
    add->setEnabled(false);
    connect(content, &ui::TextField::textChanged, add, [add, hasContent] { add->setEnabled(hasContent()); });
    // Enter in either field does not go through the button, so the disabled button alone would not
    // stop a blank text; the same test is made here.
    auto submit = [dialog, hasContent] {
        if (hasContent())
            dialog->finish(ui::ModalLayer::Accepted);
    };
    connect(content, &ui::TextField::submitted, dialog, submit);
    connect(tags, &ui::TextField::submitted, dialog, submit);
    // Holds the two texts outside the dialog. They are copied as it finishes, because its fields
    // may be gone by the time the coroutine goes on.
    auto texts = std::make_shared<std::pair<QString, QString>>();
    connect(dialog, &ui::ModalLayer::finished, dialog, [texts, content, tags] {
        *texts = { content->text(), tags->text() };
    });
    dialog->open();
    content->lineEdit()->setFocus();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int answer = co_await std::move(waiting);
    const QString summary = texts->first.trimmed();
    const QStringList tagList = MemoryTile::parseTags(texts->second);
    // The summary is tested once more on the trimmed text that would be stored, whichever way the
    // dialog was closed.
    if (answer != ui::ModalLayer::Accepted || summary.isEmpty() || !container)
        co_return;
    try {
        auto identifying = container->readAsync(localIdentityProvider);
        const LocalIdentity identity = co_await std::move(identifying);
        auto opening = container->readAsync(memoryStoreProvider);
        std::shared_ptr<ImportantMemoryStore> store = co_await std::move(opening);
        auto saving
            = store->insertOrMerge(ImportantMemory::create(id, identity.deviceId, summary, tagList, 0.9));
        co_await std::move(saving);
    } catch (...) {
        // Nothing is shown; nothing was stored.
    }
    (void)self;
}

// Goes through four steps: count the own memories, have the user type the word, make a copy,
// delete. The id is copied at the start, so the clearing stays with this conversation and goes on
// even if the section is closed after the confirmation.
QCoro::Task<void> MemoriesSection::clearAll()
{
    QPointer<MemoriesSection> self(this);
    QPointer<di::ProviderContainer> container(container_);
    const QString id = conversationId_;
    // Only the conversation's own memories are cleared, so only they are counted (a group's list
    // also shows its members' memories).
    const QList<ImportantMemory> own = ownMemories();
    if (own.isEmpty()) {
        showAppToast(this, QStringLiteral("暂无记忆点可清空"));
        co_return;
    }
    auto* dialog = new ui::Dialog(this, QStringLiteral("⚠ 清空全部记忆点"));
    dialog->addText(QStringLiteral("将永久删除本会话的 ") + QString::number(own.size())
        + QStringLiteral(" 条记忆点（含已锁定的），此操作不可撤销。\n聊天记录不会被改动，但 AI "
                         "之后可能忘记你的偏好、称呼与约定。"));
    auto* typed = new ui::TextField(QStringLiteral("请输入「清空」二字确认"));
    typed->setObjectName(QStringLiteral("confirmText"));
    dialog->body()->addWidget(typed);
    dialog->addAction(QStringLiteral("取消"), ui::Button::Kind::outlined, ui::ModalLayer::Rejected);
    ui::Button* confirm = dialog->addAction(QStringLiteral("确认清空"), ui::Button::Kind::danger, -1);
    // Button and Enter share this decision. Blanks around the word do not matter, but anything
    // else typed closes the dialog as refused and nothing is deleted; there is no second try in
    // the same dialog.
    auto decide = [dialog, typed] {
        dialog->finish(typed->text().trimmed() == QStringLiteral("清空") ? ui::ModalLayer::Accepted
                                                                         : ui::ModalLayer::Rejected);
    };
    connect(confirm, &QAbstractButton::clicked, dialog, decide);
    connect(typed, &ui::TextField::submitted, dialog, decide);
    dialog->open();
    typed->lineEdit()->setFocus();
    auto waiting = ui::ModalLayer::waitFor(dialog);
    const int answer = co_await std::move(waiting);
    if (answer != ui::ModalLayer::Accepted || !container)
        co_return;
    // A safety copy first; without one (switched off, failing) the clearing goes on.
    try {
        auto opening = container->readAsync(backupServiceProvider);
        std::shared_ptr<BackupService> backups = co_await std::move(opening);
        // Named for what it was made before, so the backup list tells it from an import's.
        auto copying = backups->backup(QStringLiteral("clear_memories"));
        co_await std::move(copying);
    } catch (...) {
        // As said above: no safety copy does not stop the clearing.
    }
    int removed = 0;
    try {
        // Making the copy is a wait of its own, during which the container may have gone; the
        // check before it no longer holds here.
        if (!container)
            co_return;
        auto opening = container->readAsync(memoryStoreProvider);
        std::shared_ptr<ImportantMemoryStore> store = co_await std::move(opening);
        auto clearing = store->deleteAll(id);
        // The message at the end gives the store's own number, which can differ from the one in
        // the dialog if memories were added or removed in between.
        removed = co_await std::move(clearing);
    } catch (...) {
        if (self)
            showAppToast(self, QStringLiteral("清空失败：") + errorText(std::current_exception()),
                std::chrono::seconds(5), true);
        co_return;
    }
    if (self)
        showAppToast(
            self, QStringLiteral("已清空 ") + QString::number(removed) + QStringLiteral(" 条记忆点"));
}
