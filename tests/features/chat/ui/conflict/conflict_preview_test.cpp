/*
 * Checks the static text helpers of ConflictPreview, which need no widget, store or event loop.
 * Raw message content goes through of() to become a one-line preview. commonEdges() measures how
 * much of two texts agrees at both ends, and highlighted() turns the differing middle of its first
 * text into markup. The first two tests and the last are exact input and output pairs, while the
 * highlight test looks for fragments of the markup, so its surrounding style may change freely.
 */
#include "features/chat/ui/conflict/conflict_preview.h"

#include <QColor>
#include <gtest/gtest.h>

namespace {

TEST(ConflictPreviewTest, PreviewDropsMarkersJoinsLinesAndCuts)
{
    struct Case {
        QString content;
        QString expected;
    };
    const QString long141 = QString(141, QLatin1Char('x'));
    // The limit is 140 characters: 141 are cut to 140 plus an ellipsis, while exactly 140 stay
    // whole. Content that is empty once markers and blanks are gone gets the placeholder text.
    const Case cases[] = {
        { QStringLiteral("<thinking></thinking>"), QStringLiteral("（空内容）") },
        { QStringLiteral("  \n "), QStringLiteral("（空内容）") },
        { QStringLiteral("<thinking>想法</thinking>\n答案\n第二行"), QStringLiteral("想法 答案 第二行") },
        { long141, QString(140, QLatin1Char('x')) + QStringLiteral("…") },
        { QString(140, QLatin1Char('y')), QString(140, QLatin1Char('y')) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConflictPreview::of(c.content), c.expected) << c.content.toStdString();
}

TEST(ConflictPreviewTest, CommonEdges)
{
    struct Case {
        QString a, b;
        int prefix, suffix;
    };
    // The prefix is taken first and the suffix may use what it left of the shorter text. For "aXa"
    // and "aa" the prefix takes one character and one remains for the suffix. For "aaa" and "aaaa"
    // the prefix uses up the shorter text, so the suffix is 0 although the ends match.
    const Case cases[] = {
        { QStringLiteral("abcXdef"), QStringLiteral("abcYdef"), 3, 3 },
        { QStringLiteral("same"), QStringLiteral("same"), 4, 0 },
        { QStringLiteral("abc"), QStringLiteral("abcdef"), 3, 0 },
        { QStringLiteral("aXa"), QStringLiteral("aa"), 1, 1 },
        { QStringLiteral("aaa"), QStringLiteral("aaaa"), 3, 0 },
        { QString(), QStringLiteral("x"), 0, 0 },
    };
    for (const Case& c : cases) {
        const auto [prefix, suffix] = ConflictPreview::commonEdges(c.a, c.b);
        EXPECT_EQ(prefix, c.prefix) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(suffix, c.suffix) << c.a.toStdString() << " / " << c.b.toStdString();
    }
}

TEST(ConflictPreviewTest, HighlightMarksOnlyTheDifference)
{
    const QColor red(255, 0, 0);
    const QString one
        = ConflictPreview::highlighted(QStringLiteral("abcXdef"), QStringLiteral("abcYdef"), red);
    // Each highlighted part carries one "font-weight", so counting that word counts the marked
    // parts.
    EXPECT_EQ(one.count(QStringLiteral("font-weight")), 1);
    EXPECT_TRUE(one.contains(QStringLiteral(">X</span>")));
    const QString same = ConflictPreview::highlighted(QStringLiteral("same"), QStringLiteral("same"), red);
    EXPECT_FALSE(same.contains(QStringLiteral("font-weight")));
    // The order of arguments matters: "abcdef" against "abc" marks "def", but the reverse has
    // nothing of its own to mark.
    const QString tail = ConflictPreview::highlighted(QStringLiteral("abcdef"), QStringLiteral("abc"), red);
    EXPECT_TRUE(tail.contains(QStringLiteral(">def</span>")));
    EXPECT_FALSE(ConflictPreview::highlighted(QStringLiteral("abc"), QStringLiteral("abcdef"), red)
                     .contains(QStringLiteral("font-weight")));
    // Markup in a message is shown as text.
    EXPECT_TRUE(ConflictPreview::highlighted(QStringLiteral("<b>"), QString(), red)
                    .contains(QStringLiteral("&lt;b&gt;")));
}

TEST(ConflictPreviewTest, ShortDeviceId)
{
    EXPECT_EQ(ConflictPreview::shortDeviceId(QStringLiteral("12345678")), QStringLiteral("12345678"));
    EXPECT_EQ(ConflictPreview::shortDeviceId(QStringLiteral("123456789")), QStringLiteral("12345678"));
}

} // namespace
