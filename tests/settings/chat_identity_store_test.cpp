/*
 * Checks how the names, avatars and role prompts of the AI, the user and group members are kept in
 * the shared preferences. Each identity is a JSON text under a key made from its kind and id.
 * Reading gives the default of that kind when the value is absent or malformed, so callers always
 * get a profile.
 */
#include "base/di/provider_container.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "settings/chat_identity_store.h"
#include "support/qt_helpers.h"

#include <gtest/gtest.h>

namespace {
std::shared_ptr<SharedPreferences> openPrefs()
{
    return SharedPreferences::open(AppPaths::preferencesFile());
}
} // namespace

TEST(ChatIdentityStore, DefaultsOfEachKind)
{
    ChatIdentityStore store(openPrefs());
    EXPECT_EQ(store.getAi("conv-1"), (IdentityProfile { "AI", std::nullopt, "" }));
    EXPECT_EQ(store.getUser(), (IdentityProfile { QString::fromUtf8("用户"), std::nullopt, "" }));
    // A group member has no default name, unlike the AI and the user: the profile is simply empty.
    EXPECT_EQ(store.getGroupMember("conv-1"), (IdentityProfile {}));
}

TEST(ChatIdentityStore, ReadsStoredIdentitiesAndFallsBackOnBadOnes)
{
    auto prefs = openPrefs();
    ChatIdentityStore store(prefs);
    struct Case {
        const char* stored;
        IdentityProfile expected;
    };
    // A missing field and a wrong one are treated differently. An empty object is a valid identity
    // with an empty name, while a name or avatar of the wrong type discards the whole record, so
    // the good name beside a null avatar is lost too.
    const Case cases[] = {
        { R"({"name":"小助手"})", { QString::fromUtf8("小助手"), std::nullopt, "" } },
        { R"({})", { "", std::nullopt, "" } },
        { R"({"name":"n","avatarPath":"/a.png","groupRolePrompt":"p","extra":1})", { "n", "/a.png", "p" } },
        { R"({"name":5})", { "AI", std::nullopt, "" } },
        { R"({"name":"n","avatarPath":null})", { "AI", std::nullopt, "" } },
        { R"(["n"])", { "AI", std::nullopt, "" } },
        { "not json", { "AI", std::nullopt, "" } },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(await(prefs->setString("morrowick.identity.ai.c", QString::fromUtf8(c.stored))));
        // One store reads every case, so it has to look at the preferences each time and not keep
        // an earlier answer.
        EXPECT_EQ(store.getAi("c"), c.expected) << c.stored;
    }
    // A value of another kind is no identity.
    ASSERT_TRUE(await(prefs->setInt("morrowick.identity.user.user", 3)));
    EXPECT_EQ(store.getUser().name, QString::fromUtf8("用户"));
}

TEST(ChatIdentityStore, SavesUnderTheirKeysAndRemovesGroupIdentities)
{
    auto prefs = openPrefs();
    ChatIdentityStore store(prefs);
    await(store.saveAi("conv-a", { "Ada", std::nullopt, "" }));
    await(store.saveGroupMember("conv-a", { "群里的 Ada", "/p/a.png", "你是 Ada" }));
    await(store.saveUser({ "我", std::nullopt, "" }));

    // An absent avatar is left out of the text. Written as null it would make the record
    // unreadable, as the table above shows.
    EXPECT_EQ(prefs->getString("morrowick.identity.ai.conv-a"), R"({"name":"Ada","groupRolePrompt":""})");
    EXPECT_EQ(prefs->getString("morrowick.identity.group.conv-a"),
        QString::fromUtf8(R"({"name":"群里的 Ada","avatarPath":"/p/a.png","groupRolePrompt":"你是 Ada"})"));
    // A second store finds the identities, so they do not live only in the store that saved them.
    ChatIdentityStore reopened(openPrefs());
    EXPECT_EQ(reopened.getUser().name, QString::fromUtf8("我"));
    EXPECT_EQ(reopened.getGroupMember("conv-a").avatarPath, "/p/a.png");

    await(store.removeGroupMember("conv-a"));
    // Removing an identity that was never saved has to pass quietly.
    await(store.removeGroupMember("conv-never"));
    EXPECT_EQ(store.getGroupMember("conv-a"), IdentityProfile {});
    // The AI identity shares the conversation id but has its own key, so it survives the removal.
    EXPECT_EQ(store.getAi("conv-a").name, "Ada");
}

TEST(ChatIdentityStore, ProviderUsesTheSharedPreferences)
{
    di::ProviderContainer container;
    auto store = await(container.readAsync(chatIdentityStoreProvider));
    // Compares the addresses: both reads have to give the same store.
    EXPECT_EQ(store.get(), await(container.readAsync(chatIdentityStoreProvider)).get());
    EXPECT_EQ(store->getAi("x").name, "AI");
}
