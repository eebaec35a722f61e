/*
 * Checks the selection rules behind the member picker without any widgets, along with two helpers
 * that prepare its rows. MemberSelection keeps ids in ticking order and lets a single row per
 * memory code be ticked. memoryCodeOf() supplies the normalised code that this rule compares, and
 * creationDateLabel() formats a short date.
 */
#include "data/models/conversation_settings.h"
#include "features/chat/ui/create/member_candidates.h"
#include "features/chat/ui/create/member_selection.h"

#include <gtest/gtest.h>

namespace {

// x and y share the code AB and so exclude each other; z and w have no code and are free to
// combine with anything.
MemberSelection sample()
{
    return MemberSelection({ { QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("AB") },
        { QStringLiteral("y"), QStringLiteral("Y"), QStringLiteral("AB") },
        { QStringLiteral("z"), QStringLiteral("Z"), QString() },
        { QStringLiteral("w"), QStringLiteral("W"), QString() } });
}

TEST(MemberSelectionTest, OneCodeIsOneRole)
{
    MemberSelection s = sample();
    s.setSelected(QStringLiteral("x"), true);
    EXPECT_TRUE(s.conflicts(QStringLiteral("y")));
    EXPECT_FALSE(s.isEnabled(QStringLiteral("y")));
    // The ticked row stays enabled so that it can be unticked.
    EXPECT_TRUE(s.isEnabled(QStringLiteral("x")));
    // Ticking a conflicting row is ignored: it neither replaces x nor joins it.
    s.setSelected(QStringLiteral("y"), true);
    EXPECT_EQ(s.selected(), QStringList { QStringLiteral("x") });
    s.setSelected(QStringLiteral("x"), false);
    EXPECT_TRUE(s.isEnabled(QStringLiteral("y")));
    EXPECT_FALSE(s.conflicts(QStringLiteral("y")));
}

TEST(MemberSelectionTest, RowsWithoutACodeNeverConflictAndKeepTickingOrder)
{
    MemberSelection s = sample();
    // Reverse of the order in sample(), apart from y, so list order and ticking order cannot be
    // confused.
    for (const char* id : { "w", "z", "x" })
        s.setSelected(QString::fromLatin1(id), true);
    EXPECT_EQ(s.selected(), (QStringList { QStringLiteral("w"), QStringLiteral("z"), QStringLiteral("x") }));
    EXPECT_FALSE(s.conflicts(QStringLiteral("z")));
    // An id that is not among the candidates leaves the selection at its three entries.
    s.setSelected(QStringLiteral("nobody"), true);
    EXPECT_EQ(s.selected().size(), 3);
}

TEST(MemberSelectionTest, MemoryCodeNeedsMemorySync)
{
    struct Case {
        bool sync;
        std::optional<QString> code;
        QString expected;
    };
    // A code counts when sync is on and something is left after trimming: " ab " gives AB, while "
    // " gives an empty string, just like a missing code.
    const Case cases[] = {
        { true, QStringLiteral(" ab "), QStringLiteral("AB") },
        { true, QStringLiteral("AB"), QStringLiteral("AB") },
        { false, QStringLiteral("ab"), QString() },
        { true, std::nullopt, QString() },
        { true, QStringLiteral("   "), QString() },
    };
    for (const Case& c : cases) {
        ConversationSettings::Changes changes;
        changes.memorySync = c.sync;
        // Without a code the change is left unset, so that case runs on what forNew() provides.
        if (c.code)
            changes.memoryCode = *c.code;
        const ConversationSettings settings
            = ConversationSettings::forNew(QStringLiteral("c")).copyWith(changes);
        EXPECT_EQ(memoryCodeOf(settings), c.expected) << c.code.value_or(QString()).toStdString();
    }
}

TEST(MemberSelectionTest, DateLabelHasNoLeadingZeros)
{
    EXPECT_EQ(creationDateLabel(QDateTime(QDate(2026, 3, 7), QTime(9, 0))), QStringLiteral("3/7"));
    EXPECT_EQ(creationDateLabel(QDateTime(QDate(2026, 12, 25), QTime(23, 59))), QStringLiteral("12/25"));
}

} // namespace
