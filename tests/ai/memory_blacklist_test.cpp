/*
 * Checks the path of a privacy blacklist from its stored string to keywords, and from there to a
 * text match or a clause in the prompt, then the saving and reading of the memory settings.
 * Matching normalizes both sides first, so case, spacing and punctuation do not matter.
 */
#include "ai/memory_blacklist.h"
#include "ai/memory_settings.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"

#include <gtest/gtest.h>

TEST(MemoryBlacklist, Parse)
{
    struct Case {
        const char* raw;
        QStringList keywords;
    };
    // Three bars separate keywords, and two do not. With four, the first three are the separator
    // and the last stays with "b". Pieces are trimmed and blank ones dropped, but duplicates are
    // kept.
    const Case cases[] = {
        { "", {} },
        { "a|||b", { "a", "b" } },
        { "  a  |||   ||| b |||", { "a", "b" } },
        { "a||b", { "a||b" } },
        { "a||||b", { "a", "|b" } },
        { "前任|||前任", { "前任", "前任" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryBlacklist::parse(QString::fromUtf8(c.raw)), c.keywords) << c.raw;
}

TEST(MemoryBlacklist, NormalizeAndMatch)
{
    EXPECT_EQ(MemoryBlacklist::normalize(QString::fromUtf8("Hello, World！")), "helloworld");
    EXPECT_EQ(MemoryBlacklist::normalize(QString::fromUtf8("A\u3000B\u00A0C\uFEFFD\u2003E\t|\"；")), "abcde");

    struct Case {
        const char* text;
        QStringList keywords;
        bool match;
    };
    // A keyword made of punctuation normalizes to nothing and must be ignored, because an empty
    // string is contained in any text. "|b" becomes "b" and so matches "abc".
    const Case cases[] = {
        { "我喜欢 Coffee。", { "coffee" }, true },
        { "我喜欢 Coffee。", { "cof fee" }, true },
        { "我喜欢 Coffee。", { "，" }, false },
        { "我喜欢 Coffee。", {}, false },
        { "我和前任分手了", { "工资", "前任" }, true },
        { "abc", { "|b" }, true },
        { "abc", { "x", "" }, false },
        { "WORK：加班", { "work:" }, true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryBlacklist::matches(QString::fromUtf8(c.text), c.keywords), c.match) << c.text;
}

TEST(MemoryBlacklist, PromptClause)
{
    EXPECT_EQ(MemoryBlacklist::promptClause({}), QString());
    const QString clause = MemoryBlacklist::promptClause({ "前任", "工资" });
    EXPECT_TRUE(clause.startsWith(
        QString::fromUtf8("\n【隐私黑名单·语义级】用户拉黑了这些主题：「前任」、「工资」。\n凡是")));
    EXPECT_TRUE(clause.endsWith(QString::fromUtf8("只要语义相关，就必须跳过。\n")));
    EXPECT_TRUE(clause.contains(QString::fromUtf8("一律不要记住、不要生成记忆点、也不要在整理时保留。")));
}

TEST(MemorySettings, DefaultsRoundTripAndWrongKinds)
{
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    EXPECT_EQ(MemorySettings::fromPrefs(*prefs), (MemorySettings { 0.5, 20, 0.5 }));

    // All three values differ from the defaults, so a field that was not saved would show.
    const MemorySettings chosen { 0.3, 35, 0.75 };
    EXPECT_TRUE(await(chosen.save(prefs)));
    EXPECT_EQ(MemorySettings::fromPrefs(*SharedPreferences::open(AppPaths::preferencesFile())), chosen);
    EXPECT_EQ(prefs->getKeys(),
        (QStringList { "morrowick.memory.keep_ratio", "morrowick.memory.max_summary_chars",
            "morrowick.memory.min_importance_keep" }));

    ASSERT_TRUE(await(prefs->setString("morrowick.memory.keep_ratio", "0.9")));
    ASSERT_TRUE(await(prefs->setDouble("morrowick.memory.max_summary_chars", 12.5)));
    // Each field falls back to its default by itself: "0.9" is not parsed, 12.5 is not rounded,
    // and the valid 0.75 survives.
    EXPECT_EQ(MemorySettings::fromPrefs(*prefs), (MemorySettings { 0.5, 20, 0.75 }));
}
