/*
 * Checks how a memory is shown as a tile and how it is changed from there. Two plain tests cover
 * the tile's static text functions without a window; the others use the fixture, store memories
 * first and then open a MemoriesSection over the same container. Clicks take effect
 * asynchronously, so the tests wait for the stored or displayed result before asserting on it, and
 * look tiles up again by id after a change instead of keeping old pointers.
 */
#include "features/memory/ui/memories_section.h"
#include "features/memory/ui/memory_tile.h"
#include "memory_fixture.h"
#include "ui/check_box.h"
#include "ui/icon_button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/slider.h"
#include "ui/text_area.h"
#include "ui/text_field.h"

#include <QPlainTextEdit>

namespace {

using namespace std::chrono_literals;

TEST(MemoryTimeLabel, CountsWholeHoursAndDaysBackFromNow)
{
    const QDateTime now(QDate(2025, 3, 17), QTime(14, 5), Qt::LocalTime);
    struct Case {
        qint64 minutesAgo;
        const char* expected;
    };
    // Ages are in minutes and partial units are dropped: 59 minutes is not yet a whole hour, and 6
    // days 23 hours counts as 6 days. 30 hours before 14:05 is 08:05 the day before, past the
    // 24-hour limit, hence "昨天".
    const Case cases[] = {
        { 30, "刚刚" },
        { 59, "刚刚" },
        { -5, "刚刚" }, // another device's clock ahead of ours
        { 5 * 60, "今天 09:05" },
        { 30 * 60, "昨天" },
        { 3 * 24 * 60, "3 天前" },
        { 6 * 24 * 60 + 23 * 60, "6 天前" },
        { 10 * 24 * 60, "2025-03-07" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryTile::timeLabelOf(now.addSecs(-c.minutesAgo * 60), now).toStdString(), c.expected)
            << c.minutesAgo;
    // "今天" is the last 24 hours, not the calendar day.
    EXPECT_EQ(MemoryTile::timeLabelOf(QDateTime(QDate(2025, 3, 16), QTime(23, 50), Qt::LocalTime),
                  QDateTime(QDate(2025, 3, 17), QTime(1, 10), Qt::LocalTime)),
        "今天 23:50");
}

TEST(MemoryTileText, TiersAndTags)
{
    // Each limit belongs to the upper tier: 0.85 is already core and 0.7 already important, while
    // 0.69 falls below.
    EXPECT_EQ(MemoryTile::tierText(0.93), "核心锚点：整理与衰减都会特别保护");
    EXPECT_EQ(MemoryTile::tierText(0.85), "核心锚点：整理与衰减都会特别保护");
    EXPECT_EQ(MemoryTile::tierText(0.7), "重要：仍会被整理，但不易被删");
    EXPECT_EQ(MemoryTile::tierText(0.69), "次要：随时间衰减，优先被整理掉");
    // Pieces between ASCII commas are trimmed and empty ones dropped, so four pieces give two tags
    // here. The full-width comma does not split.
    EXPECT_EQ(MemoryTile::parseTags(QStringLiteral("家人, ,宠物,")), (QStringList { "家人", "宠物" }));
    EXPECT_EQ(MemoryTile::parseTags(QStringLiteral("家人，宠物")), (QStringList { "家人，宠物" }));
    EXPECT_TRUE(MemoryTile::parseTags(QStringLiteral(" , ")).isEmpty());
}

class MemoryTileTest : public MemoryScreenTest {
protected:
    // Created on first use, so memories stored before that are there when the section opens. The
    // widget tree under root owns it.
    MemoriesSection* section()
    {
        if (!shown) {
            shown = new MemoriesSection(container.get(), kConv);
            show(shown);
            shown->setExpanded(true);
        }
        return shown;
    }

    MemoryTile* tileOf(const QString& id)
    {
        MemoryTile* found = nullptr;
        // The tiles are read afresh on every pass and found is cleared first, so a tile dropped
        // between passes is not returned. Null means that no tile with this id turned up in time.
        waitUntil([&] {
            found = nullptr;
            for (MemoryTile* t : section()->tiles())
                if (t->memory().id() == id)
                    found = t;
            return found != nullptr;
        });
        return found;
    }

    MemoriesSection* shown = nullptr;
};

TEST_F(MemoryTileTest, ShowsTheFiguresThatDecideHowLongAMemoryLasts)
{
    ImportantMemory plain = remember(QStringLiteral("用户喜欢喝不加糖的绿茶"), 0.7);
    ImportantMemory faded = ImportantMemory::create(kConv, kDevice, QStringLiteral("用户上周去了杭州"),
        { QStringLiteral("旅行"), QStringLiteral("一个非常非常非常非常非常非常非常非常长的标签名字") }, 0.69)
                                .copyWith({ .reextractCount = 3,
                                    .lastUsedAt = clock->nowUtc().addSecs(-2 * 3600) });
    await(memories->insertOrMerge(faded));

    MemoryTile* first = tileOf(plain.id());
    ASSERT_NE(first, nullptr);
    // Created without a later use: the creation counts as the last use.
    QStringList chips = first->chipTexts();
    ASSERT_GE(chips.size(), 2);
    EXPECT_EQ(chips.at(0), "重要度 0.7");
    EXPECT_EQ(chips.at(1), "刚刚");
    // On the joined text contains() finds a prefix inside a chip, whatever figure follows; on the
    // list it would match whole chips only.
    EXPECT_FALSE(chips.join('|').contains("调用 ×"));
    EXPECT_FALSE(chips.join('|').contains("有效 "));
    EXPECT_EQ(first->lockMark(), nullptr);
    EXPECT_EQ(first->lockButton()->toolTip(), "锁定（整理时跳过）");
    EXPECT_EQ(first->selectionBox(), nullptr);

    MemoryTile* second = tileOf(faded.id());
    chips = second->chipTexts();
    // Two hours back is within the 24-hour window, so a time of day is expected even if midnight
    // lies between. The manual clock stands still, so the effective figure computed below is for
    // the same moment as the tile's.
    EXPECT_TRUE(chips.contains("最近 今天 " + faded.lastUsedAt()->toLocalTime().toString("HH:mm")))
        << chips.join('|').toStdString();
    EXPECT_TRUE(chips.contains("调用 ×3"));
    const QString effective = QString::number(faded.effectiveImportance(clock->nowUtc()), 'f', 2);
    EXPECT_TRUE(chips.contains("有效 " + effective));
    EXPECT_EQ(chips.mid(chips.size() - 2), faded.tags());
    EXPECT_EQ(second->summaryLabel()->toolTip(), "用户上周去了杭州");
}

TEST_F(MemoryTileTest, LockEditAndSoftDelete)
{
    const ImportantMemory memory = remember(QStringLiteral("用户是医生"), 0.93);
    MemoryTile* tile = tileOf(memory.id());
    ASSERT_NE(tile, nullptr);

    // Lock: stored with a ticked vector; the card shows the lock after the summary.
    tile->lockButton()->click();
    // With one memory stored, index 0 is that memory; on an empty list value(0) gives a
    // default-constructed one instead of failing.
    ASSERT_TRUE(waitUntil([&] { return live().value(0).locked(); }));
    tile = nullptr;
    // The card may follow the store with a delay, so the tile is fetched anew until it carries the
    // mark.
    ASSERT_TRUE(waitUntil([&] {
        tile = tileOf(memory.id());
        return tile && tile->lockMark();
    }));
    EXPECT_EQ(tile->lockButton()->toolTip(), "解锁（允许整理）");
    EXPECT_GT(live().value(0).versionVector().counter(kDevice), memory.versionVector().counter(kDevice));

    // Edit, left untouched: 0.93 stays 0.93 (the slider's steps are 0.05).
    tile->editButton()->click();
    ui::Dialog* dialog = topDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "编辑记忆点");
    EXPECT_EQ(dialog->findChild<ui::Label*>("weightValue")->text(), "0.93");
    EXPECT_EQ(dialog->findChild<ui::Label*>("weightTier")->text(), "核心锚点：整理与衰减都会特别保护");
    auto* tags = dialog->findChild<ui::TextField*>();
    tags->setText(QStringLiteral("工作, 医院 ,"));
    dialog->defaultAction()->click();
    ASSERT_TRUE(waitUntil([&] { return live().value(0).tags() == QStringList { "工作", "医院" }; }));
    EXPECT_DOUBLE_EQ(live().value(0).importance(), 0.93);
    EXPECT_EQ(live().value(0).summary(), "用户是医生");

    // Edit with the slider moved and the summary emptied: stored as it stands.
    tile = tileOf(memory.id());
    tile->editButton()->click();
    dialog = topDialog();
    auto* slider = dialog->findChild<ui::Slider*>("weightSlider");
    // 0.6 lies below the 0.7 limit, so the tier text has to change while the dialog is open,
    // before anything is saved.
    slider->setRealValue(0.6);
    EXPECT_EQ(dialog->findChild<ui::Label*>("weightTier")->text(), "次要：随时间衰减，优先被整理掉");
    dialog->findChild<ui::TextArea*>()->editor()->clear();
    pumpEvents(50ms);
    grabToPng(root.get(), "memory_edit_dialog_light");
    dialog->defaultAction()->click();
    // Importance is asserted right after this wait for the summary, so both must arrive in the
    // same write.
    ASSERT_TRUE(waitUntil([&] { return live().value(0).summary().isEmpty(); }));
    EXPECT_DOUBLE_EQ(live().value(0).importance(), 0.6);

    // Cancel stores nothing.
    const ImportantMemory before = live().value(0);
    tileOf(memory.id())->editButton()->click();
    dialog = topDialog();
    dialog->findChild<ui::TextArea*>()->setText(QStringLiteral("不会保存"));
    dialog->finish(ui::ModalLayer::Rejected);
    // There is no change to wait for, so events run for a fixed 30 ms to let a stray write show.
    // Comparing version vectors catches a write even if it left the text the same.
    pumpEvents(30ms);
    EXPECT_EQ(live().value(0).summary(), before.summary());
    EXPECT_EQ(live().value(0).versionVector().serialize(), before.versionVector().serialize());

    // Delete asks nothing; the row stays, marked deleted, and an older copy cannot revive it.
    tileOf(memory.id())->deleteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return live().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return section()->tiles().isEmpty(); }));
    // The first copy predates the lock, the second is the last state before the deletion; merging
    // either must leave the row deleted.
    await(memories->insertOrMerge(memory));
    await(memories->insertOrMerge(before));
    EXPECT_TRUE(live().isEmpty());
}

TEST_F(MemoryTileTest, RightClickSelectsAndAPlainClickTogglesWhileSelecting)
{
    const ImportantMemory a = remember(QStringLiteral("甲"));
    const ImportantMemory b = remember(QStringLiteral("乙"));
    MemoryTile* tile = tileOf(a.id());
    ASSERT_NE(tile, nullptr);
    const QPoint at(10, 10);
    // sendEvent() delivers straight to the tile and returns once it is handled, so the events can
    // live on the stack. For the right button the press alone selects.
    QMouseEvent right(QEvent::MouseButtonPress, at, tile->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
        Qt::NoModifier);
    QApplication::sendEvent(tile, &right);
    ASSERT_TRUE(waitUntil([&] { return section()->selection() == QStringList { a.id() }; }));
    tile = tileOf(b.id());
    // Selecting one tile gives the others a selection box too, so this waits for the box on the
    // second tile, still unticked.
    ASSERT_TRUE(waitUntil([&] {
        tile = tileOf(b.id());
        return tile && tile->selectionBox();
    }));
    EXPECT_FALSE(tile->selectionBox()->isChecked());
    QMouseEvent press(
        QEvent::MouseButtonPress, at, tile->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(
        QEvent::MouseButtonRelease, at, tile->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tile, &press);
    QApplication::sendEvent(tile, &release);
    // A count of two shows that the plain click added to the selection instead of replacing it.
    ASSERT_TRUE(waitUntil([&] { return section()->selection().size() == 2; }));
    EXPECT_TRUE(tileOf(a.id())->isSelected());
}

} // namespace
