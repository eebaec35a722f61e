/*
 * Keeps display identities as JSON text in the preferences: one entry per AI conversation, one per
 * group member and a single one for the user. The public getters and savers choose a key and, for
 * reads, a default; read and save do the parsing, the writing and the error handling. Reads answer
 * directly from the store, while saves and removals are coroutines that throw when the store
 * reports failure. The provider at the end builds the shared instance once the preferences are
 * ready.
 */
#include "settings/chat_identity_store.h"

#include "base/di/provider_container.h"
#include "core/shared_prefs_provider.h"
#include "platform/shared_preferences.h"
#include "settings/avatar_adoption.h"

ChatIdentityStore::ChatIdentityStore(std::shared_ptr<SharedPreferences> prefs)
    : prefs_(std::move(prefs))
{
}

// The middle part keeps the kinds apart: for id "c1" this gives "morrowick.identity.ai.c1" and
// groupMemberKey gives "morrowick.identity.group.c1", so one conversation can hold both.
QString ChatIdentityStore::aiKey(const QString& conversationId)
{
    return keyPrefix() + QStringLiteral("ai.") + conversationId;
}

QString ChatIdentityStore::groupMemberKey(const QString& memberConversationId)
{
    return keyPrefix() + QStringLiteral("group.") + memberConversationId;
}

QString ChatIdentityStore::userKey()
{
    return keyPrefix() + QStringLiteral("user.user");
}

IdentityProfile ChatIdentityStore::defaultAi()
{
    return { QStringLiteral("AI"), std::nullopt, QString() };
}

IdentityProfile ChatIdentityStore::defaultGroupMember()
{
    return { QString(), std::nullopt, QString() };
}

IdentityProfile ChatIdentityStore::defaultUser()
{
    return { QStringLiteral("用户"), std::nullopt, QString() };
}

// The fallback replaces an absent or unreadable entry as a whole and is not merged into a readable
// one. A stored "{}" parses, so its name is empty, not the default "AI".
IdentityProfile ChatIdentityStore::read(const QString& key, const IdentityProfile& fallback) const
{
    const auto text = prefs_->getString(key);
    if (!text)
        return fallback;
    try {
        return IdentityProfile::fromJson(jsonParse(*text));
    } catch (const std::exception&) {
        return fallback;
    }
}

IdentityProfile ChatIdentityStore::getAi(const QString& conversationId) const
{
    return read(aiKey(conversationId), defaultAi());
}

IdentityProfile ChatIdentityStore::getGroupMember(const QString& memberConversationId) const
{
    return read(groupMemberKey(memberConversationId), defaultGroupMember());
}

IdentityProfile ChatIdentityStore::getUser() const
{
    return read(userKey(), defaultUser());
}

// Both parameters are taken by value so that they live in the coroutine frame across the await.
QCoro::Task<void> ChatIdentityStore::save(QString key, IdentityProfile profile)
{
    const bool saved = co_await prefs_->setString(key, QString::fromUtf8(jsonDump(profile.toJson())));
    if (!saved)
        throw IdentityStoreError("无法保存身份设置");
}

QCoro::Task<void> ChatIdentityStore::saveAi(QString conversationId, IdentityProfile profile)
{
    return save(aiKey(conversationId), std::move(profile));
}

QCoro::Task<void> ChatIdentityStore::saveGroupMember(QString memberConversationId, IdentityProfile profile)
{
    return save(groupMemberKey(memberConversationId), std::move(profile));
}

QCoro::Task<void> ChatIdentityStore::saveUser(IdentityProfile profile)
{
    return save(userKey(), std::move(profile));
}

QCoro::Task<void> ChatIdentityStore::removeGroupMember(QString memberConversationId)
{
    const QString key = groupMemberKey(memberConversationId);
    // Nothing stored counts as already removed, so an absent member neither writes nor throws.
    if (!prefs_->containsKey(key))
        co_return;
    const bool saved = co_await prefs_->remove(key);
    if (!saved)
        throw IdentityStoreError("无法删除身份设置");
}

const di::AsyncProvider<std::shared_ptr<ChatIdentityStore>> chatIdentityStoreProvider(
    "chatIdentityStoreProvider", [](di::Ref ref) -> QCoro::Task<std::shared_ptr<ChatIdentityStore>> {
        std::shared_ptr<SharedPreferences> prefs = co_await ref.watchAsync(sharedPrefsProvider);
        // Before any avatar is shown, so one chosen by an earlier build shows from the start.
        co_await AvatarAdoption::run(prefs);
        co_return std::make_shared<ChatIdentityStore>(prefs);
    });
