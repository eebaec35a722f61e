/*
 * Covers two pieces used for listing group members: the collapsible block and the records shown in
 * it. The block is driven through its header by signal and by key, with a child that follows the
 * open state and an action button that does not. The record tests check how a member's 1-based
 * position picks its colour and how its name falls back from one source to the next.
 */
#include "features/conversation_settings/group_member_record.h"
#include "features/conversation_settings/ui/collapsible_section.h"
#include "ui/button.h"
#include "ui/icon_view.h"
#include "ui/label.h"
#include "ui/list_row.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace {

TEST(CollapsibleSection, StartsClosedAndTheHeaderTogglesIt)
{
    CollapsibleSection section(QStringLiteral("群聊成员（2）"), ui::Icon::group);
    auto* child = new ui::Label(QStringLiteral("成员甲"));
    section.addChild(child);
    int actionClicks = 0;
    auto* action = new ui::Button(QStringLiteral("添加"), ui::Button::Kind::text);
    QObject::connect(action, &QAbstractButton::clicked, [&] { ++actionClicks; });
    section.addHeaderAction(action);
    section.resize(480, 300);
    // isVisible() is true for a widget when its whole chain of parents is shown, so without this
    // call the visibility checks below would fail even for an open block.
    section.show();

    EXPECT_FALSE(section.isExpanded());
    EXPECT_FALSE(child->isVisible());
    EXPECT_TRUE(action->isVisible());
    EXPECT_EQ(section.title(), "群聊成员（2）");

    QSignalSpy changes(&section, &CollapsibleSection::expandedChanged);
    Q_EMIT section.header()->clicked();
    EXPECT_TRUE(section.isExpanded());
    EXPECT_TRUE(child->isVisible());
    // The Return key must act like a click on the header. Together with the emitted click this
    // makes two toggles, hence two expandedChanged signals.
    QTest::keyClick(section.header(), Qt::Key_Return);
    EXPECT_FALSE(section.isExpanded());
    EXPECT_FALSE(child->isVisible());
    ASSERT_EQ(changes.size(), 2);

    // The header's actions work whether the block is open or closed, without toggling it.
    action->click();
    EXPECT_EQ(actionClicks, 1);
    EXPECT_FALSE(section.isExpanded());

    // A new block (the sheet opened again) starts closed.
    CollapsibleSection again(QStringLiteral("群聊成员（2）"), ui::Icon::group);
    EXPECT_FALSE(again.isExpanded());
}

// Member numbers start at 1 and the palette has six colours, so member 7 gets the colour of member
// 1. Number 0 wraps backwards to the sixth colour; a plain (0 - 1) % 6 is -1 in C++ and would
// index outside the palette.
TEST(GroupMemberRecord, ColoursRepeatEverySixMembers)
{
    const QRgb expected[]
        = { 0xFF6366F1, 0xFFF59E0B, 0xFFEC4899, 0xFF06B6D4, 0xFF8B5CF6, 0xFF10B981, 0xFF6366F1 };
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(groupMemberColor(i).rgba(), expected[i - 1]) << i;
    EXPECT_EQ(groupMemberColor(0).rgba(), 0xFF10B981u);
}

// Identity and title are tried in that order, and an identity of blanks counts as empty. The last
// resort is the first 8 characters of the id: "conv-123456789" gives "conv-123", and the shorter
// "abc" is used whole.
TEST(GroupMemberRecord, NamesComeFromTheIdentityThenTheTitleThenTheId)
{
    struct Case {
        const char* identity;
        const char* title;
        const char* id;
        const char* expected;
    };
    const Case cases[] = {
        { "  小助手 ", "写作", "conv-123456789", "小助手" },
        { "   ", "写作", "conv-123456789", "写作" },
        { "", "", "conv-123456789", "conv-123" },
        { "", "", "abc", "abc" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(groupMemberDisplayName(
                      QString::fromUtf8(c.identity), QString::fromUtf8(c.title), QString::fromUtf8(c.id)),
            QString::fromUtf8(c.expected))
            << c.id;

    const std::map<QString, QString> titles { { "a1", "甲" }, { "b2", "乙" } };
    // The two callbacks look up the identity and the title by id, and an empty string means there
    // is none. b2 has both, so its identity wins over the title "乙".
    const auto records = groupMemberRecords(
        { "a1", "gone-member-id", "b2" },
        [](const QString& id) { return id == "b2" ? QString("角色乙") : QString(); },
        [&](const QString& id) {
            auto it = titles.find(id);
            return it == titles.end() ? QString() : it->second;
        });
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0], (GroupMemberRecord { 1, "a1", "甲" }));
    // A member that neither lookup knows keeps its place and its number under a shortened id, so
    // the members after it are not renumbered.
    EXPECT_EQ(records[1], (GroupMemberRecord { 2, "gone-member-id", "gone-mem" }));
    EXPECT_EQ(records[2], (GroupMemberRecord { 3, "b2", "角色乙" }));
}

} // namespace
