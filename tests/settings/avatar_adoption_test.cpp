/*
 * Checks which avatar paths from stored profiles become readable through the adoption run. Each
 * case is written to the preferences as an identity profile, and StoredFilePath::readable is asked
 * before and after the run. A second run with a new profile then shows that adoption happens once,
 * so all the cases have to be stored before the first run.
 */
#include "base/json.h"
#include "core/files/stored_file_path.h"
#include "platform/app_paths.h"
#include "platform/shared_preferences.h"
#include "settings/avatar_adoption.h"
#include "settings/chat_identity_store.h"
#include "settings/identity_profile.h"
#include "support/qt_helpers.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes a real PNG, since the content counts as well as the path. The folder is made first
// because saving an image does not create it.
QString writePicture(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    EXPECT_TRUE(picture.save(path, "PNG"));
    return path;
}

QString writeText(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    return path;
}

QString profileText(const QString& avatar)
{
    return jsonDumpString(IdentityProfile { QStringLiteral("n"), avatar, QString() }.toJson());
}

} // namespace

// Avatars chosen by an earlier build keep showing; what a package or a peer may have put there
// instead (a share, a URL, a file that is no picture, one of the app's own) stays refused.
TEST(AvatarAdoption, AdoptsOnlyThisDevicesLocalPicturesAndOnlyOnce)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString mine = writePicture(outside.filePath(QStringLiteral("pictures/me.png")));
    const QString later = writePicture(outside.filePath(QStringLiteral("pictures/later.png")));
    const QString secret = writeText(outside.filePath(QStringLiteral("id_rsa")));
    // A genuine picture, so its place under the app's data root is the only reason to refuse it.
    const QString ownData = writePicture(AppPaths::dataRoot() + QStringLiteral("/own.png"));

    struct Case {
        QString key;
        QString avatar;
        bool shows;
    };
    // Each refused case breaks one condition. The path of c4 names the same picture as the first
    // case but is relative, c5 exists but holds text, and c7 has a good path with no file behind
    // it.
    const Case cases[] = {
        { ChatIdentityStore::userKey(), mine, true },
        { ChatIdentityStore::aiKey(QStringLiteral("c1")), QStringLiteral("\\\\host\\share\\a.png"), false },
        { ChatIdentityStore::aiKey(QStringLiteral("c2")), QStringLiteral("//host/share/a.png"), false },
        { ChatIdentityStore::aiKey(QStringLiteral("c3")), QStringLiteral("file:///tmp/a.png"), false },
        { ChatIdentityStore::aiKey(QStringLiteral("c4")), QStringLiteral("pictures/me.png"), false },
        { ChatIdentityStore::groupMemberKey(QStringLiteral("c5")), secret, false },
        { ChatIdentityStore::groupMemberKey(QStringLiteral("c6")), ownData, false },
        { ChatIdentityStore::groupMemberKey(QStringLiteral("c7")), outside.filePath("missing.png"), false },
    };
    auto prefs = SharedPreferences::open(AppPaths::preferencesFile());
    for (const Case& c : cases)
        ASSERT_TRUE(await(prefs->setString(c.key, profileText(c.avatar))));
    // Nothing is readable yet, not even the user's own picture, so a change after the run comes
    // from the adoption.
    for (const Case& c : cases)
        EXPECT_TRUE(StoredFilePath::readable(c.avatar).isEmpty()) << c.avatar.toStdString();

    await(AvatarAdoption::run(prefs));
    for (const Case& c : cases)
        EXPECT_EQ(!StoredFilePath::readable(c.avatar).isEmpty(), c.shows) << c.avatar.toStdString();

    // Once done, an avatar written afterwards is not adopted: from then on only a pick counts.
    ASSERT_TRUE(await(prefs->setString(ChatIdentityStore::aiKey(QStringLiteral("c8")), profileText(later))));
    // The later picture is as valid as the first and lies in the same folder. It stays unreadable
    // only because the run has already been done.
    await(AvatarAdoption::run(prefs));
    EXPECT_TRUE(StoredFilePath::readable(later).isEmpty());
}
