/*
 * Pins the table of known models and the rules around it: how a name is cleaned and mapped through
 * aliases, which context window it gets, and how a remote list joins the built-in one. Names that
 * are not found fall back to a window of 128000. The tests call static functions on fixed input
 * and share no state, so their order does not matter.
 */
#include "ai/model_catalog.h"

#include <gtest/gtest.h>

namespace {
QStringList idsOf(const QList<ModelInfo>& models)
{
    QStringList ids;
    for (const auto& m : models)
        ids << m.id;
    return ids;
}
} // namespace

TEST(ModelCatalog, CanonicalizeAppliesAliasesCaseInsensitively)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Aliases match in either case, but a name that is no alias is only trimmed. DeepSeek-chat
    // therefore keeps its capitals and misses the built-in deepseek-chat, because the lookup does
    // respect case.
    const Case cases[] = {
        { "  DeepSeek-PRO ", "deepseek-v4-pro" },
        { "deepseek-v4-flash", "deepseek-flash" },
        { "DeepSeek-chat", "DeepSeek-chat" },
        { " qwen-max ", "qwen-max" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelCatalog::canonicalize(c.in), QString::fromUtf8(c.out)) << c.in;
    EXPECT_FALSE(ModelCatalog::find("DeepSeek-chat"));
    EXPECT_EQ(ModelCatalog::windowFor("DeepSeek-chat"), 128000);
}

TEST(ModelCatalog, BuiltInsAndLookups)
{
    EXPECT_EQ(idsOf(ModelCatalog::builtIns()),
        (QStringList { "deepseek-v4-pro", "deepseek-flash", "deepseek-chat", "deepseek-reasoner" }));
    const auto reasoner = ModelCatalog::find("deepseek-reasoner");
    ASSERT_TRUE(reasoner);
    EXPECT_EQ(reasoner->label, QString::fromUtf8("deepseek-reasoner（V3.2 思考）"));
    EXPECT_EQ(reasoner->contextWindow, 128000);
    EXPECT_EQ(ModelCatalog::windowFor("deepseek-flash"), 1000000);
    EXPECT_EQ(ModelCatalog::windowFor("anything-else"), 128000);
}

TEST(ModelCatalog, MergeSkipsBlanksAliasesAndDuplicates)
{
    // Six entries bring one new model. deepseek-flash is built in, deepseek-v4-flash is an alias
    // of it, custom-1 comes twice, once with blanks around it, and two entries are blank.
    const QStringList remote { "deepseek-flash", "  custom-1 ", "", "deepseek-v4-flash", "custom-1", "   " };
    const auto merged = ModelCatalog::merge(remote);
    EXPECT_EQ(idsOf(merged),
        (QStringList {
            "deepseek-v4-pro", "deepseek-flash", "deepseek-chat", "deepseek-reasoner", "custom-1" }));
    EXPECT_EQ(merged.last(), (ModelInfo { "custom-1", "custom-1", 128000 }));

    EXPECT_EQ(idsOf(ModelCatalog::fromRemoteOnly(remote)), (QStringList { "deepseek-flash", "custom-1" }));
    // Remote entries get the default window even for a built-in id: only merge knows the built-ins.
    EXPECT_EQ(ModelCatalog::fromRemoteOnly({ "deepseek-pro" }).first().contextWindow, 128000);
}

TEST(ModelCatalog, TiersAndLabels)
{
    EXPECT_EQ(ModelCatalog::tiersFor("deepseek-chat"), (QList<qint64> { 64000, 128000 }));
    // The tiers are steps up to the model's window: 1000000 reaches all five, while the default of
    // 128000 stops after two.
    EXPECT_EQ(
        ModelCatalog::tiersFor("deepseek-flash"), (QList<qint64> { 64000, 128000, 256000, 512000, 1000000 }));
    EXPECT_EQ(ModelCatalog::tiersFor("unknown"), (QList<qint64> { 64000, 128000 }));

    struct Case {
        qint64 tokens;
        const char* label;
        const char* window;
    };
    // The unit is chosen before rounding. 999600 is below a million, so it is shown in K, where
    // 999.6 rounds to 1000K and does not turn into 1M. 1500 rounds up to 2K, but M keeps one
    // decimal unless that is zero, as 1.5M and 2M show.
    const Case cases[] = {
        { 64000, "64K", "64K 上下文" },
        { 128000, "128K", "128K 上下文" },
        { 999600, "1000K", "1000K 上下文" },
        { 1500, "2K", "2K 上下文" },
        { 1000000, "1M", "1M 上下文" },
        { 1500000, "1.5M", "1.5M 上下文" },
        { 2000000, "2M", "2M 上下文" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ModelCatalog::contextLimitLabel(c.tokens), QString::fromUtf8(c.label)) << c.tokens;
        EXPECT_EQ((ModelInfo { "m", "m", c.tokens }).windowLabel(), QString::fromUtf8(c.window)) << c.tokens;
    }
}
