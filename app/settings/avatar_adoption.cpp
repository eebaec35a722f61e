#include "settings/avatar_adoption.h"

#include "base/json.h"
#include "core/files/file_transfer.h"
#include "core/files/safe_paths.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "settings/chat_identity_store.h"
#include "settings/identity_profile.h"

#include <QFileInfo>
#include <QImageReader>

QString AvatarAdoption::doneKey()
{
    return QStringLiteral("morrowick.avatar_paths_adopted_v1");
}

bool AvatarAdoption::qualifies(const QString& path)
{
    // Judged by its text before anything is looked up: a share is never contacted.
    const QString form = SafePaths::textForm(path);
    if (form.isEmpty() || form.startsWith(QLatin1String("//")))
        return false;
    const QString resolved = SafePaths::resolve(path);
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        return false;
    if (SafePaths::isInside(AppPaths::dataRoot(), resolved))
        return false;
    // Only the header is read: a file that is no picture was never an avatar the user chose.
    return !QImageReader::imageFormat(resolved).isEmpty();
}

QCoro::Task<void> AvatarAdoption::run(std::shared_ptr<SharedPreferences> prefs)
{
    if (!prefs || prefs->getBool(doneKey()).value_or(false))
        co_return;
    for (const QString& key : prefs->getKeys()) {
        if (!key.startsWith(ChatIdentityStore::keyPrefix()))
            continue;
        const std::optional<QString> text = prefs->getString(key);
        if (!text)
            continue;
        std::optional<QString> avatar;
        try {
            avatar = IdentityProfile::fromJson(jsonParse(*text)).avatarPath;
        } catch (const std::exception&) {
            // An unreadable profile shows the default identity; it has no avatar to keep.
            continue;
        }
        if (avatar && qualifies(*avatar)) {
            auto keeping = retainPickedFile(*avatar);
            co_await std::move(keeping);
        }
    }
    const bool saved = co_await prefs->setBool(doneKey(), true);
    Q_UNUSED(saved);
}
