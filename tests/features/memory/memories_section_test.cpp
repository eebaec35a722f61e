/*
 * Tests the memories section of a conversation: its switches and memory code, the list with its
 * cards, groups and selection, and the tools that clear, filter, curate and extract. A test seeds
 * memories and messages through the fixture, acts on the section, then compares toasts and dialogs
 * with what the stores hold. Tools that ask first are coroutines: the test starts one, answers the
 * dialog on top, and awaits the task afterwards, since awaiting it earlier would never end. Model
 * replies are scripted beforehand and keyed by the two prompt texts below.
 */
#include "ai/memory_curator.h"
#include "ai/memory_settings.h"
#include "data/models/chat_message.h"
#include "data/models/conversation_settings.h"
#include "features/memory/ui/memories_section.h"
#include "features/memory/ui/memory_blacklist_card.h"
#include "features/memory/ui/memory_settings_card.h"
#include "features/memory/ui/memory_tile.h"
#include "memory_fixture.h"
#include "support/contrast.h"
#include "support/real_double_click.h"
#include "support/text_fit.h"
#include "sync/backup_service.h"
#include "ui/button.h"
#include "ui/chip.h"
#include "ui/confirm_dialog.h"
#include "ui/icon_button.h"
#include "ui/label.h"
#include "ui/progress_dialog.h"
#include "ui/slider.h"
#include "ui/text_area.h"
#include "ui/text_field.h"
#include "ui/toggle_switch.h"

#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace {

using namespace std::chrono_literals;

// These texts tell extraction requests from curation requests when replies are scripted and calls
// counted, so they must keep matching the prompts the app sends.
const QString kExtract = QStringLiteral("你是记忆提取助手");
const QString kCurate = QStringLiteral("你是记忆整理助手");

class MemoriesSectionTest : public MemoryScreenTest {
protected:
    // Builds the section on first use and returns the same one later. Settings that must be in
    // place when it loads have to be written before the first call. The wait ends with a card or
    // with a status text, so an empty list does not run into the timeout.
    MemoriesSection* section()
    {
        if (!shown) {
            shown = new MemoriesSection(container.get(), kConv);
            show(shown);
            shown->setExpanded(true);
            waitUntil([&] { return !shown->tiles().isEmpty() || shown->listStatus(); });
        }
        return shown;
    }

    // Reads the settings from the store on each call, so a test checks what was saved and not what
    // the switches show.
    ConversationSettings stored() { return await(conversations->getSettings(kConv)); }

    // Adds messages that alternate between user and assistant, starting with the user. The clock
    // moves on one second after each, giving the run of messages an order in time.
    void say(int count, const QString& prefix)
    {
        for (int i = 0; i < count; ++i) {
            await(messages->insertOrMerge(ChatMessage::create(prefix + QString::number(i), kConv, kDevice,
                i % 2 == 0 ? MessageRole::user : MessageRole::assistant)));
            clock->advanceMs(1000);
        }
    }

    std::shared_ptr<SettingsRepository> repository()
    {
        return await(container->readAsync(settingsRepositoryProvider));
    }

    // Builds a model reply with one entry of importance 0.9 for each summary; an empty list gives
    // a valid reply without memories. Summaries are inserted unescaped and must not contain quotes
    // or backslashes.
    static QString extraction(const QStringList& summaries)
    {
        QStringList items;
        for (const QString& s : summaries)
            items << QStringLiteral("{\"importance\":0.9,\"summary\":\"%1\"}").arg(s);
        return QStringLiteral("{\"memories\":[") + items.join(',') + QStringLiteral("]}");
    }

    // Types into the code field as a user would: each character an edit.
    void typeCode(const QString& text)
    {
        QLineEdit* edit = section()->codeField()->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, text);
    }

    // Grabs the window at the widths a user meets, light and dark, and checks that every text on
    // it shows whole.
    void grabAtWidths(const QString& name)
    {
        // At 640 px the margins take 32 and leave 608 for the column; at 1280 they take 480 and
        // leave 800. The widest comes last, so the margins are back at their full-width values
        // when the loop ends.
        for (const int width : { 640, 700, 1280 }) {
            // The window's own margins are for its full width; a narrow sheet keeps 16 px.
            column->setContentsMargins(width < 1280 ? 16 : 240, 16, width < 1280 ? 16 : 240, 16);
            root->resize(width, 720);
            // The sheet and the page are fitted to the root by hand after each resize, from the
            // outside in, since each takes its size from the one before.
            page->parentWidget()->setGeometry(root->rect());
            page->setGeometry(page->parentWidget()->rect());
            pumpEvents(50ms);
            // Clipping is checked once for each width, before the palette loop, as a palette
            // changes colours and not the layout.
            const QStringList faults = clippedTexts(root.get());
            EXPECT_TRUE(faults.isEmpty())
                << width << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
            for (const bool dark : { false, true }) {
                applyPalette(dark ? AppPalette::dark() : AppPalette::light());
                pumpEvents(30ms);
                grabToPng(root.get(),
                    name + QStringLiteral("_") + QString::number(width)
                        + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
            }
            applyPalette(AppPalette::light());
        }
        // Back to the full size, because the test that calls this goes on clicking in the same
        // window.
        root->resize(1280, 720);
        page->parentWidget()->setGeometry(root->rect());
        page->setGeometry(page->parentWidget()->rect());
        pumpEvents(30ms);
    }

    // Stays null until section() runs. A test may set it itself, as the group tests do, and must
    // then not rely on section() to build one.
    MemoriesSection* shown = nullptr;
};

TEST_F(MemoriesSectionTest, SwitchesAndTheMemoryCode)
{
    MemoriesSection* s = section();
    // The switch shows the stored value only after loading, so the test waits for it before it
    // clicks.
    ASSERT_TRUE(waitUntil([&] { return s->autoMemorySwitch()->isChecked(); }));
    // isVisibleTo asks whether the widget would show if the section did, so the answer does not
    // depend on the windows above it.
    EXPECT_FALSE(s->autoOffNote()->isVisibleTo(s));
    EXPECT_FALSE(s->codeRow()->isVisibleTo(s));

    s->autoMemorySwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return !stored().autoMemory(); }));
    ASSERT_TRUE(waitUntil([&] { return s->autoOffNote()->isVisibleTo(s); }));
    EXPECT_TRUE(stored().updatedAt().has_value());

    // The code row belongs to syncing and appears with that switch; without a stored code there is
    // nothing for the clear button to clear.
    s->memorySyncSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return s->codeRow()->isVisibleTo(s); }));
    EXPECT_TRUE(stored().memorySync());
    EXPECT_FALSE(s->clearCodeButton()->isVisibleTo(s));

    // Four characters store at once, in capitals.
    typeCode(QStringLiteral("ab12"));
    ASSERT_TRUE(waitUntil([&] { return stored().memoryCode() == QStringLiteral("AB12"); }));
    ASSERT_TRUE(waitUntil([&] { return s->clearCodeButton()->isVisibleTo(s); }));
    EXPECT_EQ(s->codeField()->text(), "AB12");

    // Three characters and Enter store nothing; a pasted a-b_c keeps only its letters.
    s->codeField()->lineEdit()->clear();
    typeCode(QStringLiteral("xy9"));
    // Enter does not force a short code into the store. The pause after it gives a mistaken write
    // time to land before the old code is checked.
    QTest::keyClick(s->codeField()->lineEdit(), Qt::Key_Return);
    pumpEvents(30ms);
    EXPECT_EQ(stored().memoryCode(), QStringLiteral("AB12"));
    s->codeField()->lineEdit()->clear();
    s->codeField()->lineEdit()->insert(QStringLiteral("a-b_c"));
    // The edit signal is raised by hand so that the field filters the inserted text. What remains,
    // abc, has three characters and is too short to be stored.
    Q_EMIT s->codeField()->lineEdit()->textEdited(s->codeField()->lineEdit()->text());
    EXPECT_EQ(s->codeField()->text(), "abc");
    // Hyphen and underscore are dropped, then the rest is cut to four: a-b_c9xyz becomes abc9xyz
    // and ends as abc9.
    EXPECT_EQ(MemoriesSection::filterCode(QStringLiteral("a-b_c9xyz")), "abc9");
    // Chinese characters count as letters in Unicode but are dropped as well; the code takes a
    // narrower set.
    EXPECT_EQ(MemoriesSection::filterCode(QStringLiteral("中文ab")), "ab");
    pumpEvents(30ms);
    EXPECT_EQ(stored().memoryCode(), QStringLiteral("AB12"));

    // Emptied without Enter keeps the code; with Enter removes it.
    s->codeField()->lineEdit()->clear();
    pumpEvents(30ms);
    EXPECT_EQ(stored().memoryCode(), QStringLiteral("AB12"));
    QTest::keyClick(s->codeField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !stored().memoryCode().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !s->clearCodeButton()->isVisibleTo(s); }));

    // Committing directly trims and capitalises in the same way, so \" k3x9 \" is stored as K3X9.
    await(s->commitCode(QStringLiteral(" k3x9 ")));
    ASSERT_TRUE(waitUntil([&] { return s->clearCodeButton()->isVisibleTo(s); }));
    EXPECT_EQ(stored().memoryCode(), QStringLiteral("K3X9"));
    s->clearCodeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !stored().memoryCode().has_value(); }));
    // Clearing the code must leave the other settings alone: syncing is still on and automatic
    // memory still off from the clicks above.
    EXPECT_TRUE(stored().memorySync());
    EXPECT_FALSE(stored().autoMemory());
}

TEST_F(MemoriesSectionTest, ShowsThirtyCardsUntilExpanded)
{
    // The importance runs from 0.50 to 0.79 in steps of 0.01, so number 29 is the highest and must
    // head the list.
    for (int i = 0; i < 30; ++i)
        remember(QStringLiteral("记忆") + QString::number(i), 0.5 + i / 100.0);
    MemoriesSection* s = section();
    ASSERT_TRUE(waitUntil([&] { return s->tiles().size() == 30; }));
    EXPECT_EQ(s->expandButton(), nullptr);
    // Most important first.
    EXPECT_EQ(s->tiles().first()->memory().summary(), "记忆29");

    remember(QStringLiteral("第三十一条"), 0.1);
    // Exactly thirty cards need no button; the thirty-first brings it. At 0.1 the new memory is
    // the least important and is the one left out.
    ASSERT_TRUE(waitUntil([&] { return s->expandButton() != nullptr; }));
    EXPECT_EQ(s->expandButton()->text(), "还有 1 条，点此展开全部（可能卡顿）");
    EXPECT_EQ(s->tiles().size(), 30);
    s->expandButton()->click();
    // Expanding rebuilds the cards within the click, so no wait is needed. The button stays and
    // now folds the list again.
    ASSERT_EQ(s->tiles().size(), 31);
    EXPECT_EQ(s->expandButton()->text(), "收起（仅显示前 30 条）");
    s->expandButton()->click();
    EXPECT_EQ(s->tiles().size(), 30);
}

TEST_F(MemoriesSectionTest, AnEmptyListSaysHowMemoriesArrive)
{
    MemoriesSection* s = section();
    ASSERT_TRUE(waitUntil([&] { return s->listStatus() != nullptr; }));
    EXPECT_EQ(s->listStatus()->text(), "暂无记忆点。重要偏好与决策会自动提取，也可手动添加。");
    // A selection left open after its memories went elsewhere shows only the bar.
    s->toggleSelection(QStringLiteral("gone"));
    EXPECT_EQ(s->listStatus(), nullptr);
    ASSERT_NE(s->selectionBar(), nullptr);
    EXPECT_EQ(s->selectionCount()->text(), "已选 1 条");
    EXPECT_TRUE(s->tiles().isEmpty());
}

TEST_F(MemoriesSectionTest, GroupChatsGroupMemoriesBySource)
{
    // The member is stored as a conversation of its own, and its title 小明 later labels its group
    // of memories.
    await(conversations->upsert(Conversation::create(QStringLiteral("m1"), QStringLiteral("小明"))));
    await(conversations->upsert(
        Conversation::create(QStringLiteral("g1"), QStringLiteral("群聊"), true, { QStringLiteral("m1") })));
    const QString group = QStringLiteral("g1");
    ImportantMemory::CreateOptions roleOptions;
    remember(QStringLiteral("群里的个人记忆"), 0.9, false, group);
    remember(QStringLiteral("小明的记忆"), 0.8, false, QStringLiteral("m1"));
    // Two memories come from a conversation outside the group, one with a role code and one
    // without. They serve to check the keys and must not appear among the group's cards.
    remember(QStringLiteral("角色 K3X9"), 0.7, false, QStringLiteral("other"), QStringLiteral("role"),
        QStringLiteral("K3X9"));
    remember(QStringLiteral("来路不明"), 0.6, false, QStringLiteral("other"));

    // Built here and not by section(), which always uses the default conversation.
    shown = new MemoriesSection(container.get(), group);
    show(shown);
    shown->setExpanded(true);
    ASSERT_TRUE(waitUntil([&] { return shown->isGroup(); }));
    // The group list itself holds the group's and its members' memories; the foreign ones are
    // placed here by hand to check their keys.
    const QList<ImportantMemory> foreign = await(memories->readAll(QStringLiteral("other")));
    ASSERT_EQ(foreign.size(), 2);
    // A role memory is keyed by its code. The other one has no code and its source is no member,
    // so it falls under role:unknown.
    EXPECT_EQ(shown->groupKeyFor(foreign.at(0)), "role:K3X9");
    EXPECT_EQ(shown->groupLabelFor("role:K3X9"), "角色「K3X9」的记忆");
    EXPECT_EQ(shown->groupKeyFor(foreign.at(1)), "role:unknown");
    EXPECT_EQ(shown->groupLabelFor("role:unknown"), "其他来源的记忆");

    // One group for the memory shared in the chat and one for the member; the two foreign memories
    // make no third group.
    ASSERT_TRUE(waitUntil([&] { return shown->groups().size() == 2; }));
    EXPECT_EQ(shown->groups().at(0)->title(), "通用记忆（所有角色共享）（1 条）");
    EXPECT_EQ(shown->groups().at(1)->title(), "小明 的记忆（1 条）");
    EXPECT_TRUE(shown->groups().at(1)->isExpanded());

    // The sheet may name members itself; a member so named or so identified claims a role key.
    shown->setGroup(true, { GroupMemberRecord { 1, QStringLiteral("m1"), QStringLiteral("K3X9") } });
    // The suffix of a role key is compared with the members' names and ids. K3X9 matches the name
    // and m1 the id, so both give the label of the same member.
    EXPECT_EQ(shown->groupLabelFor("role:K3X9"), "K3X9 的记忆");
    EXPECT_EQ(shown->groupLabelFor("role:m1"), "K3X9 的记忆");
    ASSERT_EQ(shown->groups().size(), 2);
    EXPECT_EQ(shown->groups().at(1)->title(), "K3X9 的记忆（1 条）");
    pumpEvents(50ms);
    // Scrolled to the end so that the groups are in the picture.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    pumpEvents(20ms);
    grabToPng(root.get(), "memories_section_group_light");
}

TEST_F(MemoriesSectionTest, ClearingAGroupTouchesOnlyItsOwnMemories)
{
    await(conversations->upsert(Conversation::create(QStringLiteral("m1"), QStringLiteral("小明"))));
    await(conversations->upsert(
        Conversation::create(QStringLiteral("g1"), QStringLiteral("群聊"), true, { QStringLiteral("m1") })));
    remember(QStringLiteral("群里的记忆"), 0.9, false, QStringLiteral("g1"));
    remember(QStringLiteral("小明的记忆"), 0.8, false, QStringLiteral("m1"));
    shown = new MemoriesSection(container.get(), QStringLiteral("g1"));
    show(shown);
    shown->setExpanded(true);
    // Both memories are on show, the group's and the member's, though clearing may touch only the
    // first.
    ASSERT_TRUE(waitUntil([&] { return shown->tiles().size() == 2; }));

    // Runs as far as its question and is kept unfinished; it is awaited after the dialog has been
    // answered.
    auto clearing = shown->clearAll();
    ui::Dialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    bool announcesOne = false;
    // The announced number counts the group's own memories, so it says 1 while two cards are on
    // screen.
    for (ui::Label* l : dialog->findChildren<ui::Label*>())
        announcesOne |= l->text().startsWith("将永久删除本会话的 1 条记忆点");
    EXPECT_TRUE(announcesOne);
    dialog->findChild<ui::TextField*>("confirmText")->setText(QStringLiteral("清空"));
    for (ui::Button* b : dialog->findChildren<ui::Button*>())
        if (b->text() == "确认清空")
            b->click();
    await(std::move(clearing));
    EXPECT_EQ(toast(), "已清空 1 条记忆点");
    EXPECT_TRUE(live(QStringLiteral("g1")).isEmpty());
    // The member's memory belongs to the member's own conversation and has to survive.
    EXPECT_EQ(live(QStringLiteral("m1")).size(), 1);
}

TEST_F(MemoriesSectionTest, AddsAMemoryByHand)
{
    MemoriesSection* s = section();
    s->addButton()->click();
    ui::Dialog* dialog = topDialog();
    // The test goes on to use the dialog, so a missing one must end it here.
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "添加记忆点");
    // "添加" waits for a content: a blank one cannot be confirmed by the button or by Enter.
    EXPECT_FALSE(dialog->defaultAction()->isEnabled());
    dialog->findChild<ui::TextField*>("content")->setText(QStringLiteral("   "));
    EXPECT_FALSE(dialog->defaultAction()->isEnabled());
    // Raises the signal that Enter would send, which does not pass through the disabled button.
    // The dialog has to refuse a blank content on this way too.
    Q_EMIT dialog->findChild<ui::TextField*>("content")->submitted();
    EXPECT_EQ(topDialog(), dialog);
    grabToPng(root.get(), QStringLiteral("memory_add_blank_light"));
    applyPalette(AppPalette::dark());
    grabToPng(root.get(), QStringLiteral("memory_add_blank_dark"));
    applyPalette(AppPalette::light());
    dialog->findChild<ui::TextField*>("content")->setText(QStringLiteral("  用户对花生过敏  "));
    EXPECT_TRUE(dialog->defaultAction()->isEnabled());
    // Splitting at the commas gives 家人, a blank, 宠物 and an empty end; the blank and empty parts
    // are dropped and two tags remain.
    dialog->findChild<ui::TextField*>("tags")->setText(QStringLiteral("家人, ,宠物,"));
    dialog->defaultAction()->click();
    ASSERT_TRUE(waitUntil([&] { return live().size() == 1; }));
    const ImportantMemory added = live().first();
    EXPECT_EQ(added.summary(), "用户对花生过敏");
    EXPECT_EQ(added.tags(), (QStringList { "家人", "宠物" }));
    // The dialog asks for no importance or scope in this test, so 0.9 and personal are what a
    // memory added by hand gets.
    EXPECT_DOUBLE_EQ(added.importance(), 0.9);
    EXPECT_EQ(added.scope(), "personal");
    EXPECT_EQ(added.deviceId(), kDevice);
    ASSERT_TRUE(waitUntil([&] { return s->tiles().size() == 1; }));

    // Cancelling stores nothing.
    s->addButton()->click();
    dialog = topDialog();
    dialog->findChild<ui::TextField*>("content")->setText(QStringLiteral("取消的"));
    dialog->finish(ui::ModalLayer::Rejected);
    // Time for a mistaken write to arrive before the count is checked.
    pumpEvents(50ms);
    EXPECT_EQ(live().size(), 1);
}

TEST_F(MemoriesSectionTest, SelectsAndDeletesInABatch)
{
    // The importance decides the order of the cards: 甲 is at index 0, 乙 at 1 and 丙 at 2.
    const ImportantMemory a = remember(QStringLiteral("甲"), 0.9);
    const ImportantMemory b = remember(QStringLiteral("乙"), 0.8);
    const ImportantMemory c = remember(QStringLiteral("丙"), 0.7);
    MemoriesSection* s = section();
    ASSERT_TRUE(waitUntil([&] { return s->tiles().size() == 3; }));
    // Selected from the lower card to the upper one; the bar counts the ids, and the order of
    // picking does not matter.
    s->toggleSelection(c.id());
    s->toggleSelection(a.id());
    ASSERT_NE(s->selectionBar(), nullptr);
    EXPECT_EQ(s->selectionCount()->text(), "已选 2 条");
    EXPECT_TRUE(s->tiles().at(0)->isSelected());
    EXPECT_FALSE(s->tiles().at(1)->isSelected());
    pumpEvents(50ms);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    pumpEvents(20ms);
    grabToPng(root.get(), "memories_section_selection_light");

    // Declined: nothing goes.
    s->batchDeleteButton()->click();
    auto* confirm = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->title(), "删除 2 条记忆点？");
    confirm->cancelButton()->click();
    pumpEvents(30ms);
    EXPECT_EQ(live().size(), 3);

    s->batchDeleteButton()->click();
    confirm = topDialog<ui::ConfirmDialog>();
    confirm->confirmButton()->click();
    // 乙 was never selected, so it is the one that must remain.
    ASSERT_TRUE(waitUntil([&] { return live().size() == 1; }));
    EXPECT_EQ(live().first().id(), b.id());
    ASSERT_TRUE(waitUntil([&] { return toast() == "已删除 2 条记忆点"; }));
    // The deleted ids leave the selection and the bar goes with them; otherwise it would go on
    // counting memories that no longer exist.
    EXPECT_TRUE(s->selection().isEmpty());
    EXPECT_EQ(s->selectionBar(), nullptr);
    // Marked deleted, so an older copy from another device does not bring them back.
    await(memories->insertOrMerge(a));
    await(memories->insertOrMerge(c));
    EXPECT_EQ(live().size(), 1);
}

TEST_F(MemoriesSectionTest, ClearAllNeedsTheTypedWord)
{
    std::shared_ptr<BackupService> backups = await(container->readAsync(backupServiceProvider));
    // Backups are switched on so that the clearing has a copy to leave, which the end of the test
    // inspects.
    await(backups->setEnabled(true));
    MemoriesSection* s = section();
    // Can be awaited directly: with nothing to clear, no question opens that would have to be
    // answered.
    await(s->clearAll());
    EXPECT_EQ(toast(), "暂无记忆点可清空");

    // One memory is unlocked and one locked. Clearing takes both, hence the 2 in the final toast,
    // whereas curation keeps locked ones.
    remember(QStringLiteral("甲"));
    remember(QStringLiteral("乙"), 0.8, true);
    ASSERT_TRUE(waitUntil([&] { return s->tiles().size() == 2; }));

    // A wrong word closes the dialog and deletes nothing.
    s->clearAllButton()->click();
    ui::Dialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "⚠ 清空全部记忆点");
    auto* word = dialog->findChild<ui::TextField*>("confirmText");
    // A space inside the word makes it wrong, while the spaces around it further down are trimmed
    // and accepted.
    word->setText(QStringLiteral("清 空"));
    // Removes the toast left by the empty run, so that the empty text expected below shows that
    // this attempt said nothing.
    AppToast::dismissCurrent();
    QList<ui::Button*> buttons = dialog->findChildren<ui::Button*>();
    ui::Button* confirm = nullptr;
    for (ui::Button* b : buttons)
        if (b->text() == "确认清空")
            confirm = b;
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    pumpEvents(50ms);
    // The dialog may already have gone from the top or merely be marked as finished; either counts
    // as closed.
    EXPECT_TRUE(dialog == nullptr || ui::ModalLayer::top() != dialog || dialog->isFinished());
    EXPECT_EQ(live().size(), 2);
    EXPECT_EQ(toast(), "");

    s->clearAllButton()->click();
    dialog = topDialog();
    dialog->findChild<ui::TextField*>("confirmText")->setText(QStringLiteral("  清空 "));
    pumpEvents(50ms);
    grabToPng(root.get(), "memories_clear_all_light");
    for (ui::Button* b : dialog->findChildren<ui::Button*>())
        if (b->text() == "确认清空")
            b->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == "已清空 2 条记忆点"; }));
    EXPECT_TRUE(live().isEmpty());
    // A safety copy was taken first, named for the clearing, not for an import.
    const QList<BackupEntry> copies = await(backups->list());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies.first().reason, QStringLiteral("clear_memories"));
    EXPECT_TRUE(copies.first().fileName.endsWith(QStringLiteral("-clear_memories.db")))
        << copies.first().fileName.toStdString();
}

TEST_F(MemoriesSectionTest, MemorySettingsSaveAndTheImportanceFilter)
{
    MemoriesSection* s = section();
    MemorySettingsCard* card = s->settingsCard();
    // The card loads its values later, so the lines are compared only after it reports that it is
    // ready.
    ASSERT_TRUE(waitUntil([&] { return card->isLoaded(); }));
    EXPECT_EQ(card->keepRatioLine()->text(), "严厉度（整理压缩比例）：50%");
    EXPECT_EQ(card->maxCharsLine()->text(), "单条最长字数：20 字");
    EXPECT_EQ(card->minImportanceLine()->text(), "重要度筛：0.50");

    card->maxCharsSlider()->setRealValue(45);
    card->keepRatioSlider()->setRealValue(0.3);
    EXPECT_EQ(card->maxCharsLine()->text(), "单条最长字数：45 字");
    // The slider moves in steps: 47 settles back on 45, and the card keeps the settled value
    // rather than the one it was given.
    card->maxCharsSlider()->setRealValue(47);
    EXPECT_EQ(card->maxChars(), 45);
    card->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == "记忆点设置已保存"; }));
    // Read back through the provider, so this also shows that saving refreshed what the rest of
    // the app sees. The threshold was not moved and keeps its 0.5.
    const MemorySettings saved = await(container->readAsync(memorySettingsProvider));
    EXPECT_EQ(saved.maxSummaryChars, 45);
    EXPECT_DOUBLE_EQ(saved.keepRatio, 0.3);
    EXPECT_DOUBLE_EQ(saved.minImportanceKeep, 0.5);
    EXPECT_TRUE(card->saveButton()->isEnabled());

    // The threshold on screen, unsaved; locked memories and those at the threshold stay.
    const ImportantMemory low = remember(QStringLiteral("低"), 0.69, true);
    remember(QStringLiteral("中"), 0.7);
    remember(QStringLiteral("高"), 0.95);
    // The filter uses the slider's 0.7 although 0.5 is stored. The memory at 0.69 is below but
    // locked, the one at 0.7 is not below, and 0.95 is well above, so none are cleared.
    card->minImportanceSlider()->setRealValue(0.7);
    card->filterButton()->click();
    auto* confirm = topDialog<ui::ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->title(), "按重要度筛清除？");
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == "已按重要度筛清除 0 条"; }));
    EXPECT_EQ(live().size(), 3);

    // The last in the list is the one at 0.69, the least important. Once it is unlocked, the same
    // filter clears exactly that one.
    await(memories->insertOrMerge(live().last().edit(kDevice, { .newLocked = false })));
    card->filterButton()->click();
    topDialog<ui::ConfirmDialog>()->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == "已按重要度筛清除 1 条"; }));
    EXPECT_EQ(live().size(), 2);
    // Soft: the older copy stays gone.
    await(memories->insertOrMerge(low));
    EXPECT_EQ(live().size(), 2);
}

// In the dark palette the blacklist card is a deep amber box, not a cream patch around a dark
// field, and its note reads at 4.5 : 1.
TEST_F(MemoriesSectionTest, TheBlacklistCardFollowsTheDarkPalette)
{
    MemoriesSection* s = section();
    MemoryBlacklistCard* card = s->blacklistCard();
    ASSERT_TRUE(waitUntil([&] { return card->isLoaded(); }));
    applyPalette(AppPalette::dark());
    QCoreApplication::processEvents();
    // Colours are measured in a picture of the card as painted, so fills and text from all its
    // children are included.
    const QImage shot = card->grab().toImage();
    // Six pixels in from the left at half height lies in the card's own margin, so the sample is
    // its fill and not the text field.
    EXPECT_LT(luminance(shot.pixel(6, card->height() / 2)), 0.1) << "no light fill in the dark window";
    for (ui::Label* label : card->findChildren<ui::Label*>()) {
        // The label's area is mapped to card coordinates, because the picture has its origin at
        // the card's corner.
        const QRect area(label->mapTo(card, QPoint()), label->size());
        EXPECT_GE(contrastIn(shot, area), 4.5) << label->text().toStdString();
    }
    grabToPng(card, QStringLiteral("memory_blacklist_card_dark"));
}

TEST_F(MemoriesSectionTest, ABlacklistRulesTheNextCurationAndExtraction)
{
    MemoriesSection* s = section();
    MemoryBlacklistCard* card = s->blacklistCard();
    ASSERT_TRUE(waitUntil([&] { return card->isLoaded(); }));
    // Nothing but a separator and spaces: no keyword is left, which counts as clearing the list.
    card->field()->setText(QStringLiteral(" ||| "));
    card->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == "黑名单已清空"; }));
    // The ||| marks cut this into 赌博, a blank and 某人. The blank is not counted, giving 2, yet the
    // raw text is stored as it was typed.
    card->field()->setText(QStringLiteral("赌博||| ||| 某人"));
    card->saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return toast() == "已保存 2 个屏蔽关键词"; }));
    EXPECT_EQ(repository()->memoryBlacklistRaw(), "赌博||| ||| 某人");

    remember(QStringLiteral("用户戒了赌博"), 0.8);
    remember(QStringLiteral("用户是医生"), 0.9);
    ASSERT_TRUE(waitUntil([&] { return s->tiles().size() == 2; }));
    // Scripted before the curation starts. The reply names the allowed memory only, so two become
    // one.
    model.answer(kCurate, QStringLiteral("{\"memories\":[\"用户是医生\"]}"));
    auto curating = s->curate();
    ui::Dialog* question = topDialog();
    ASSERT_NE(question, nullptr);
    question->defaultAction()->click();
    await(std::move(curating));
    EXPECT_TRUE(toast().startsWith("整理完成：2 条 → 1 条，")) << toast().toStdString();
    ASSERT_EQ(live().size(), 1);
    EXPECT_EQ(live().first().summary(), "用户是医生");
    // The blacklisted memory is held back before the request is sent, so the model never gets to
    // see it.
    EXPECT_FALSE(model.prompts(kCurate).value(0).contains("用户戒了赌博"));

    say(4, QStringLiteral("聊天"));
    // Here the model itself returns a blacklisted name. The extraction filters the reply too, so
    // just the sentence about 杭州 is stored.
    model.answer(kExtract, extraction({ QStringLiteral("某人欠用户钱"), QStringLiteral("用户住在杭州") }));
    auto extracting = s->batchExtract(false);
    question = topDialog();
    ASSERT_NE(question, nullptr);
    question->defaultAction()->click();
    await(std::move(extracting));
    QStringList summaries;
    for (const ImportantMemory& m : live())
        summaries << m.summary();
    EXPECT_TRUE(summaries.contains("用户住在杭州"));
    EXPECT_FALSE(summaries.join('|').contains("某人"));
}

TEST_F(MemoriesSectionTest, BatchExtractionShowsItsCostRunsAndCancels)
{
    MemoriesSection* s = section();
    // With no messages the run ends without asking, so it can be awaited at once.
    await(s->batchExtract(true));
    EXPECT_EQ(toast(), "没有可重刷的消息");
    await(messages->insertOrMerge(
        ChatMessage::create(QStringLiteral("系统"), kConv, kDevice, MessageRole::system)));
    // System messages and blank ones are nothing to extract from, so with just these two the
    // answer stays the same.
    await(messages->insertOrMerge(
        ChatMessage::create(QStringLiteral("   "), kConv, kDevice, MessageRole::user)));
    // The same text is expected a second time; without dismissing the first toast, the check would
    // pass on the old one.
    AppToast::dismissCurrent();
    await(s->batchExtract(true));
    EXPECT_EQ(toast(), "没有可重刷的消息");

    say(85, QStringLiteral("消息"));
    // The first extraction finds one memory and later ones none, which is why the cancelled run
    // reports 1 new memory and the full run after it 0.
    model.answer(kExtract, extraction({ QStringLiteral("用户喜欢爬山") }), 300);
    model.answerAlways(kExtract, extraction({}));
    auto running = s->batchExtract(false);
    ui::Dialog* question = topDialog();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title(), "补跑未提取的记忆点");
    // The 85 messages make three batches, and the later count of model calls builds on this
    // number.
    EXPECT_TRUE(question->findChild<ui::Label*>("estimate")->text().startsWith("3 批 · 输入约 "));
    pumpEvents(50ms);
    grabToPng(root.get(), "memories_batch_question_light");
    question->defaultAction()->click();

    auto* progress = topDialog<ui::ProgressDialog>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->title(), "正在提取记忆点");
    EXPECT_TRUE(s->isBusy());
    // Tools that work on the whole list are locked during a run, but adding a memory by hand stays
    // possible.
    EXPECT_FALSE(s->curateButton()->isEnabled());
    EXPECT_TRUE(s->addButton()->isEnabled());
    bool showsNothingYet = false;
    // No batch has reported yet when the dialog opens, so it starts at 0 / 0.
    for (ui::Label* l : progress->findChildren<ui::Label*>())
        showsNothingYet |= l->text() == "0 / 0 批";
    EXPECT_TRUE(showsNothingYet);
    grabToPng(root.get(), "memories_batch_progress_light");
    // Cancelled while the first of three batches is with the model.
    ASSERT_TRUE(waitUntil([&] { return model.calls(kExtract) == 1; }));
    progress->cancelButton()->click();
    // The dialog stays until the batch under way has ended.
    EXPECT_FALSE(progress->isFinished());
    // Cancelling does not break off the request in progress. The task ends when that batch has
    // ended, and no further one is sent.
    await(std::move(running));
    EXPECT_TRUE(toast().startsWith("已取消：处理 85 条，新增 1 个记忆点")) << toast().toStdString();
    EXPECT_EQ(model.calls(kExtract), 1);
    EXPECT_FALSE(s->isBusy());
    EXPECT_TRUE(s->curateButton()->isEnabled());
    const QList<ChatMessage> all = await(messages->readAll(kConv));
    // The cursor is a message time in milliseconds since the epoch. It stands at the newest
    // message, so the catch-up below has nothing left to take.
    EXPECT_EQ(repository()->memoryCursor(kConv), all.last().createdAt().toMSecsSinceEpoch());

    // Nothing new since: the catch-up finds nothing; a full run covers everything again.
    await(s->batchExtract(false));
    EXPECT_EQ(toast(), "没有未提取的新消息");
    auto again = s->batchExtract(true);
    question = topDialog();
    EXPECT_EQ(question->title(), "全部重刷记忆点");
    question->defaultAction()->click();
    await(std::move(again));
    // One call from the cancelled run and three from this one make four. A full run ignores the
    // cursor and starts from the first message.
    EXPECT_EQ(model.calls(kExtract), 4);
    EXPECT_TRUE(toast().startsWith("处理 85 条，新增 0 个记忆点（3 批，约 ¥")) << toast().toStdString();
}

// Each long-running tool, pressed twice within the double-click interval, asks its question once
// and is busy from the first press until it has ended; declined, every tool can be pressed again.
TEST_F(MemoriesSectionTest, EachLongToolPressedTwiceAsksOnceAndIsBusyUntilItEnds)
{
    // Messages for the two extraction tools and memories for the others: without them a tool would
    // end with a toast and never ask its question.
    say(4, QStringLiteral("消息"));
    const ImportantMemory cat = remember(QStringLiteral("用户喜欢猫"), 0.7);
    remember(QStringLiteral("用户养了一只猫"), 0.6);
    MemoriesSection* s = section();
    ASSERT_TRUE(waitUntil([&] { return s->tiles().size() == 2; }));
    // Counts the layers that are visible and not finished, since a finished one may still exist
    // for a while before it is deleted.
    auto openLayers = [&] {
        int open = 0;
        for (ui::ModalLayer* layer : root->findChildren<ui::ModalLayer*>())
            open += layer->isVisible() && !layer->isFinished() ? 1 : 0;
        return open;
    };
    // The button is looked up by a function when its row begins, because the one for deleting
    // exists only while something is selected.
    struct Row {
        const char* name;
        std::function<QAbstractButton*()> button;
    };
    const Row rows[] = {
        { "补跑", [&] { return s->catchUpButton(); } },
        { "全部重刷", [&] { return s->reextractButton(); } },
        { "整理", [&] { return s->curateButton(); } },
        { "清空", [&] { return s->clearAllButton(); } },
        { "删除所选",
            [&]() -> QAbstractButton* {
                // Selecting a memory creates the bar that holds the button. It comes last in the
                // table, so the earlier tools run without a selection.
                s->toggleSelection(cat.id());
                return s->batchDeleteButton();
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The list may be rebuilt between the presses and take the button with it, so the pointer
        // has to be one that turns null.
        QPointer<QAbstractButton> button = row.button();
        ASSERT_TRUE(button);
        // The presses land at a place on the screen, so the button must be scrolled into view
        // first.
        scroll->ensureWidgetVisible(button, 0, 40);
        pumpEvents(20ms);
        bool busyAfterFirst = false;
        // Read after the first press: the button must be disabled and the section busy before the
        // second press arrives.
        realDoubleClick(button, {}, [&] { busyAfterFirst = button && !button->isEnabled() && s->isBusy(); });
        ui::Dialog* question = topDialog();
        ASSERT_NE(question, nullptr);
        // Time for a second run's readings to end in a second question.
        pumpEvents(150ms);
        // A second press that got through would have opened a second question by now.
        EXPECT_EQ(openLayers(), 1);
        EXPECT_TRUE(busyAfterFirst) << "busy from the first press";
        EXPECT_TRUE(s->isBusy()) << "busy while its question is open";
        if (QString::fromUtf8(row.name) == QStringLiteral("补跑"))
            grabAtWidths(QStringLiteral("memories_busy_catch_up"));
        if (QString::fromUtf8(row.name) == QStringLiteral("删除所选"))
            grabAtWidths(QStringLiteral("memories_busy_batch_delete"));
        // Every open layer is declined, not just the top one, so a failed row leaves nothing
        // behind that would cover the next.
        for (ui::ModalLayer* layer : root->findChildren<ui::ModalLayer*>()) {
            if (!layer->isFinished())
                layer->finish(ui::ModalLayer::Rejected);
        }
        // Declining must end the busy state as well, or the tools would stay locked after a
        // question that was answered with no.
        ASSERT_TRUE(waitUntil([&] { return !s->isBusy(); }));
        pumpEvents(30ms);
        for (ui::Button* tool :
            { s->clearAllButton(), s->curateButton(), s->catchUpButton(), s->reextractButton() })
            EXPECT_TRUE(tool->isEnabled()) << tool->text().toStdString();
        // All five questions were declined, so both memories are still there.
        EXPECT_EQ(live().size(), 2);
    }
}

TEST_F(MemoriesSectionTest, CurationChoosesItsRatioLiveAndKeepsMemoriesWhenTheModelFails)
{
    MemorySettings settings;
    settings.keepRatio = 0.4;
    await(repository()->saveMemorySettings(settings));
    // The provider may already hold the old settings; invalidating it makes the next read fetch
    // the saved 0.4.
    container->invalidate(memorySettingsProvider);
    MemoriesSection* s = section();
    await(s->curate());
    EXPECT_EQ(toast(), "暂无记忆点可整理");

    remember(QStringLiteral("用户是医生"), 0.9, true);
    remember(QStringLiteral("用户住在上海浦东"), 0.8, true);
    // Kept apart because the estimate covers just the three unlocked memories, while the question
    // speaks of all five.
    QList<ImportantMemory> unlocked;
    unlocked << remember(QStringLiteral("用户喜欢猫"), 0.7) << remember(QStringLiteral("用户养了一只猫"), 0.6)
             << remember(QStringLiteral("用户早上喝绿茶"), 0.5);
    ASSERT_TRUE(waitUntil([&] { return s->tiles().size() == 5; }));

    auto running = s->curate();
    ui::Dialog* question = topDialog();
    ASSERT_NE(question, nullptr);
    auto* text = question->findChild<ui::Label*>("curateText");
    auto* estimate = question->findChild<ui::Label*>("estimate");
    EXPECT_TRUE(text->text().startsWith("当前 5 条（其中 2 条已锁定，整理时会原样保留）。"))
        << text->text().toStdString();
    EXPECT_TRUE(text->text().endsWith("约 40%。"));
    // The ratio of 40% matches none of the offered chips, so none starts out checked.
    for (ui::Chip* chip : question->findChildren<ui::Chip*>())
        EXPECT_FALSE(chip->isChecked()) << chip->text().toStdString();
    EXPECT_EQ(estimate->text(), MemoryCurator::estimate(unlocked, 0.4).display());
    auto* seventy = question->findChild<ui::Chip*>("70%");
    seventy->click();
    EXPECT_TRUE(seventy->isChecked());
    EXPECT_TRUE(text->text().endsWith("约 70%。"));
    // The estimate is computed anew for the chosen ratio while the dialog stays open, and it must
    // equal the curator's own figure for 0.7.
    EXPECT_EQ(estimate->text(), MemoryCurator::estimate(unlocked, 0.7).display());
    pumpEvents(50ms);
    grabToPng(root.get(), "memories_curate_question_light");

    // The failure is scripted before the question is confirmed, because the request goes out after
    // that.
    model.fail(kCurate);
    question->defaultAction()->click();
    await(std::move(running));
    EXPECT_TRUE(toast().startsWith("整理失败：")) << toast().toStdString();
    QStringList summaries;
    for (const ImportantMemory& m : live())
        summaries << m.summary();
    summaries.sort();
    // Old memories are not removed ahead of a usable reply, so a failed request leaves all five in
    // place.
    EXPECT_EQ(summaries.size(), 5);
    EXPECT_TRUE(summaries.contains("用户早上喝绿茶"));
    EXPECT_FALSE(s->isBusy());
    // The 70% applied to this one run; the saved ratio is not changed by picking a chip.
    EXPECT_DOUBLE_EQ(await(container->readAsync(memorySettingsProvider)).keepRatio, 0.4);
}

TEST_F(MemoriesSectionTest, Grabs)
{
    const ImportantMemory a
        = remember(QStringLiteral("用户是一名儿科医生，工作日通常晚上八点以后才有空聊天，周末上午喜欢去爬山"),
            0.93, true);
    // Tags and a count of 2 repeated extractions are set so that the picture includes a card with
    // these extras, beside a locked one with a long text and a plain one.
    ImportantMemory tagged = ImportantMemory::create(kConv, kDevice,
        QStringLiteral("用户养了一只叫小花的橘猫"), { QStringLiteral("宠物"), QStringLiteral("家人") }, 0.62)
                                 .copyWith({ .reextractCount = 2 });
    await(memories->insertOrMerge(tagged));
    remember(QStringLiteral("用户不吃香菜"), 0.75);
    MemoriesSection* s = section();
    ASSERT_TRUE(waitUntil([&] { return s->tiles().size() == 3; }));
    // Automatic memory off, syncing on and a code stored: together they bring the note, the code
    // row and the clear button into the pictures.
    await(s->patchSettings(false, true, QStringLiteral("AB12")));
    pumpEvents(50ms);
    grabToPng(root.get(), "memories_section_light");
    // The section is taller than the window, so its top and its end are taken separately, in light
    // and then in dark. The short waits let scrolling and repainting settle before a picture is
    // taken.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    pumpEvents(20ms);
    grabToPng(root.get(), "memories_section_end_light");
    applyPalette(AppPalette::dark());
    pumpEvents(20ms);
    grabToPng(root.get(), "memories_section_end_dark");
    scroll->verticalScrollBar()->setValue(0);
    pumpEvents(20ms);
    grabToPng(root.get(), "memories_section_dark");
    (void)a;
}

} // namespace
