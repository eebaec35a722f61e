/*
 * Checks how ManualAnchors::build locates a sample of each speaker in a pasted text and takes the
 * marker in front of it as that speaker's head. The arguments are the AI sample, the text and the
 * human sample, in that order.
 */
#include "import/manual_anchors.h"

#include <gtest/gtest.h>

TEST(ManualAnchors, HeadsAreFoundInFrontOfEachSample)
{
    struct Case {
        const char* name;
        QString text;
        QString sample;
        QString head;
    };
    // Up to 30 characters in front of the sample on its own line are the head. With none, or with
    // 31 or more, the nearest line above that is not blank is taken. Without such a line the head
    // is empty, which is still a success.
    const Case cases[] = {
        { "same line", QStringLiteral("AI：你好呀"), QStringLiteral("你好呀"), QStringLiteral("AI：") },
        { "line above, blank lines skipped", QStringLiteral("【AI】[2026-11-19 19:44]\n\n \r\n你好呀"),
            QStringLiteral("你好呀"), QStringLiteral("【AI】[2026-11-19 19:44]") },
        { "31 characters in front: the line above, whatever its length",
            QStringLiteral("这是一行很长很长的上一行，超过三十个字也照样拿来当标记头用的吧真的很长\n")
                + QString(31, QChar(u'前')) + QStringLiteral("样本"),
            QStringLiteral("样本"),
            QStringLiteral("这是一行很长很长的上一行，超过三十个字也照样拿来当标记头用的吧真的很长") },
        { "30 characters in front are the head", QString(30, QChar(u'前')) + QStringLiteral("样本"),
            QStringLiteral("样本"), QString(30, QChar(u'前')) },
        { "at the very start", QStringLiteral("\n\n样本在最前"), QStringLiteral("样本"), QString() },
    };
    for (const Case& c : cases) {
        // The same sample serves both speakers, so one row checks both heads.
        const auto anchors = ManualAnchors::build(c.sample, c.text, c.sample);
        ASSERT_TRUE(anchors.has_value()) << c.name;
        EXPECT_EQ(anchors->aiHead, c.head) << c.name;
        EXPECT_EQ(anchors->humanHead, c.head) << c.name;
    }
}

TEST(ManualAnchors, SamplesAreTrimmedAndMustBeFound)
{
    const QString text = QStringLiteral("我：在吗\nAI：在的\n我：在吗\n");
    const auto anchors
        = ManualAnchors::build(QStringLiteral("\n 在的 \u3000"), text, QStringLiteral(" 在吗\n"));
    ASSERT_TRUE(anchors.has_value());
    EXPECT_EQ(anchors->aiSample, QStringLiteral("在的"));
    EXPECT_EQ(anchors->humanSample, QStringLiteral("在吗"));
    EXPECT_EQ(anchors->aiHead, QStringLiteral("AI："));
    EXPECT_EQ(anchors->humanHead, QStringLiteral("我：")); // the first occurrence
    EXPECT_EQ(anchors->rawText, text);

    // A sample that is blank after trimming, or that does not occur in the text, makes the whole
    // result empty even if the other one is found.
    EXPECT_FALSE(ManualAnchors::build(QStringLiteral("   "), text, QStringLiteral("在吗")).has_value());
    EXPECT_FALSE(ManualAnchors::build(QStringLiteral("在的"), text, QStringLiteral("不在")).has_value());
    EXPECT_FALSE(ManualAnchors::build(QStringLiteral("在的"), text, QString()).has_value());
}
