#pragma once

#include "base/di/provider.h"
#include "settings/identity_profile.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <stdexcept>

class SharedPreferences;

// An identity could not be stored.
class IdentityStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The display identities of a conversation's AI, of an AI conversation as a group member, and
// of the user, kept in the preferences store. Getters never fail: anything unreadable reads as
// the default of its kind.
class ChatIdentityStore {
public:
    explicit ChatIdentityStore(std::shared_ptr<SharedPreferences> prefs);

    static QString aiKey(const QString& conversationId);
    static QString groupMemberKey(const QString& memberConversationId);
    static QString userKey();
    // What every identity's key begins with.
    static QString keyPrefix() { return QStringLiteral("morrowick.identity."); }

    static IdentityProfile defaultAi();
    static IdentityProfile defaultGroupMember();
    static IdentityProfile defaultUser();

    IdentityProfile getAi(const QString& conversationId) const;
    IdentityProfile getGroupMember(const QString& memberConversationId) const;
    IdentityProfile getUser() const;

    // Throw IdentityStoreError when the store did not persist the change.
    QCoro::Task<void> saveAi(QString conversationId, IdentityProfile profile);
    QCoro::Task<void> saveGroupMember(QString memberConversationId, IdentityProfile profile);
    QCoro::Task<void> saveUser(IdentityProfile profile);
    QCoro::Task<void> removeGroupMember(QString memberConversationId);

private:
    IdentityProfile read(const QString& key, const IdentityProfile& fallback) const;
    QCoro::Task<void> save(QString key, IdentityProfile profile);

    std::shared_ptr<SharedPreferences> prefs_;
};

extern const di::AsyncProvider<std::shared_ptr<ChatIdentityStore>> chatIdentityStoreProvider;
