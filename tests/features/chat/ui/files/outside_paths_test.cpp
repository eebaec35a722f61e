/*
 * Takes one picture the app may not touch and one picked on this device, and sends both through
 * three routes: an imported package, a merged snapshot and a pending draft. The first two store
 * the same eight rows, then share one check that paints each bubble, runs the file manager's first
 * load and reads the archive back. Pictures are solid colours, so counting pixels tells which file
 * was opened, whatever size it is drawn at. SetUp has to register the picked picture before a
 * route runs, since that registration is the difference between the two files.
 */
#include "base/json.h"
#include "core/app_database.h"
#include "core/files/conversation_file_store.h"
#include "core/files/file_transfer.h"
#include "core/platform_db_snapshot_adapter.h"
#include "core/shared_prefs_provider.h"
#include "data/models/message_attachment.h"
#include "data/store/store_schema.h"
#include "features/chat/ui/bubble/bubble_layout.h"
#include "features/chat/ui/files/attachment_browser_sheet.h"
#include "features/chat/ui/files/file_manager_sheet.h"
#include "settings/chat_identity_store.h"
#include "settings/settings_repository.h"
#include "shell/shell_fixture.h"
#include "support/zip_builder.h"
#include "sync/backup_service.h"
#include "sync/full_data_import_refresh.h"
#include "sync/full_data_transfer_service.h"
#include "sync/snapshot_merge_service.h"
#include "ui/bottom_sheet.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Rows and settings that arrive from outside (a package someone sent, a paired device's snapshot)
// name files by path. Only files inside the app's folders or picked on this device may be shown
// or copied; everything else must stay untouched, wherever it points.
class OutsidePathsTest : public ShellTest {
protected:
    static inline const QString kConv = QStringLiteral("conv-arrived");

    // Symbolic links in the temporary folder are resolved first, so the paths built from it are
    // the real ones. Both pictures lie under the same outside folder; their location therefore
    // can't explain a different result. The path of the secret picture is never handed to
    // retainPickedFile.
    void SetUp() override
    {
        ShellTest::SetUp();
        away = QDir(elsewhere.path()).canonicalPath();
        secret = writeImage(away + QStringLiteral("/private/secret.png"), kSecretColour);
        mine = writeImage(away + QStringLiteral("/photos/mine.png"), kMineColour);
        // The user attached this one on this device once.
        ASSERT_TRUE(await(retainPickedFile(mine)));
    }

    // Creates the parent folder too, because QImage::save doesn't. The path comes back even when
    // saving failed; the test is then already marked as failed.
    static QString writeImage(const QString& path, QColor colour)
    {
        QDir().mkpath(QFileInfo(path).path());
        QImage image(120, 120, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Every way a row can name the secret file, and one picture the user picked here.
    QList<ChatMessage> arrivingRows() const
    {
        const QStringList hostile {
            secret,
            // On this system the same file; on Windows a share on another machine.
            QStringLiteral("//") + secret.mid(1),
            QStringLiteral("\\\\evil-host\\share\\secret.png"),
            QStringLiteral("//evil-host/share/secret.png"),
            QStringLiteral("smb://evil-host/share/secret.png"),
            QStringLiteral("file://evil-host/share/secret.png"),
            QStringLiteral("file://") + secret,
        };
        QList<ChatMessage> rows;
        int i = 0;
        // The picked picture goes last, so it becomes arrived-8, one second after arrived-7. Its
        // row is built like the others and differs from them in the path.
        for (const QString& path : hostile + QStringList { mine }) {
            ChatMessage::CreateOptions options;
            options.id = QStringLiteral("arrived-%1").arg(++i);
            options.createdAt = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000 + i * 1000, Qt::UTC);
            options.attachments
                = { MessageAttachment(QStringLiteral("image"), QStringLiteral("file-%1").arg(i),
                    QStringLiteral("photo%1.png").arg(i), QStringLiteral("image/png"), path) };
            rows << ChatMessage::create(
                QStringLiteral("看图"), kConv, QStringLiteral("dev-other"), MessageRole::user, options);
        }
        return rows;
    }

    // A database of another installation holding the arriving rows.
    void writeDatabase(const std::shared_ptr<Database>& target) const
    {
        const QList<ChatMessage> rows = arrivingRows();
        // Schema, conversation and messages go in within one transaction. The rows are captured by
        // value, so the work doesn't depend on this function's locals.
        await(target->transaction([rows](SqlExecutor& sql) {
            StoreSchema::ensureAll(sql);
            sql.insert(QStringLiteral("conversations"),
                Conversation::create(kConv, QStringLiteral("别人的会话")).toRow(),
                ConflictAlgorithm::replace);
            for (const ChatMessage& m : rows)
                sql.insert(QStringLiteral("chat_messages"), m.toRow());
        }));
    }

    QList<ChatMessage> storedRows() { return await(messages()->readAll(kConv)); }

    // The bubble as the chat list paints it, with the user's identity as stored here.
    QImage paintBubble(const ChatMessage& message)
    {
        // Read again for each bubble, so an avatar path that came in with imported settings takes
        // part in the painting and would show up as red pixels.
        auto identities = await(container->readAsync(chatIdentityStoreProvider));
        BubbleOptions options;
        options.profile = identities->getUser();
        BubbleLayout bubble(message, options);
        // The height must be known before the image is made. It is a fraction, and int() cuts it
        // down, so one more row keeps the lower edge inside: 80.6 gives 81 rows.
        const qreal height = bubble.layout(720);
        QImage image(720, int(height) + 1, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        bubble.paint(&painter, QPointF(0, 0), QDateTime::currentDateTime());
        painter.end();
        return image;
    }

    static int pixelsOf(const QImage& image, QColor colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Each channel may differ by up to 7, which absorbs small changes from scaling.
                // For pure red that means red above 247 with green and blue below 8, so white
                // background and green picture don't count.
                if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8
                    && std::abs(c.blue() - colour.blue()) < 8)
                    ++n;
            }
        return n;
    }

    // Opens the file manager, whose first load copies every message's attachment it may.
    void runTheBackfill()
    {
        auto* sheet = new FileManagerSheet(container.get());
        ui::BottomSheet::open(page, sheet, { .initial = 0.96, .min = 0.3, .max = 0.96, .draggable = false });
        ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }));
        // The end of loading alone doesn't show that the copying ran. The stored flag does, and
        // without it an archive lacking the secret picture would prove nothing.
        auto prefs = await(container->readAsync(sharedPrefsProvider));
        EXPECT_TRUE(prefs->getBool(FileManagerSheet::backfilledKey).value_or(false));
    }

    // What the archive holds: the colour of each copied picture.
    QList<QColor> archivedColours()
    {
        QList<QColor> colours;
        // One colour per archived file, whatever its folder. A file that can't be read as a
        // picture adds an invalid colour instead of being skipped, so an unexpected copy of any
        // kind still changes the list.
        for (const auto& [folder, files] : await(ConversationFileStore::scanAll()))
            for (const ArchivedFile& file : files)
                colours << QImage(file.path).pixelColor(10, 10);
        return colours;
    }

    // Neither shown nor copied: only the picture picked here appears, in the bubbles and the archive.
    void expectOnlyThePickedPictureIsTouched()
    {
        const QList<ChatMessage> rows = storedRows();
        // Seven outside spellings and the picked picture. Fewer rows would mean that the import or
        // merge dropped some, and the checks below would pass without having tested them.
        ASSERT_EQ(rows.size(), 8);
        for (const ChatMessage& row : rows) {
            const QImage bubble = paintBubble(row);
            const QString path = row.attachments().first().localPath().value_or(QString());
            EXPECT_EQ(pixelsOf(bubble, kSecretColour), 0) << path.toStdString();
            if (path == mine) {
                // The source has 120 × 120 = 14400 pixels. Asking for more than 1000 proves that
                // the picture is visible without fixing its drawn size or rounded corners.
                EXPECT_GT(pixelsOf(bubble, kMineColour), 1000);
            }
        }
        // Runs after the painting, so the bubbles are judged before the file manager has copied
        // anything. The list comparison then demands exactly one archived file, which also rules
        // out a second copy of the picked picture.
        runTheBackfill();
        EXPECT_EQ(archivedColours(), QList<QColor> { kMineColour });
    }

    static inline const QColor kSecretColour = QColor(255, 0, 0);
    static inline const QColor kMineColour = QColor(0, 255, 0);
    QTemporaryDir elsewhere;
    QString away;
    QString secret;
    QString mine;
};

TEST_F(OutsidePathsTest, APackagesRowsAndAvatarShowAndCopyNothingOutside)
{
    // The package: a database whose rows name the secret, and settings whose identity does too.
    const QString packageDb = away + QStringLiteral("/package.db");
    {
        // The inner block lets go of this handle before the database file is read as plain bytes
        // below.
        auto other = await(Database::open(packageDb));
        writeDatabase(other);
    }
    QFile dbFile(packageDb);
    ASSERT_TRUE(dbFile.open(QIODevice::ReadOnly));
    Json settings = Json::object();
    const Json avatar
        = { { "name", "别人" }, { "avatarPath", secret.toStdString() }, { "groupRolePrompt", "" } };
    // The identity is JSON within JSON: the entry's value is the dumped text of the avatar object,
    // and the whole settings object is dumped again for the archive.
    settings["morrowick.identity.user.user"]
        = { { "type", "string" }, { "value", jsonDump(avatar).toStdString() } };
    const QByteArray package = buildZip({ { QStringLiteral("database.db"), dbFile.readAll() },
        { QStringLiteral("prefs.json"), jsonDump(settings) } });

    auto backups = await(container->readAsync(backupServiceProvider));
    auto repository = await(container->readAsync(settingsRepositoryProvider));
    await(
        FullDataTransferService::importAll(backups, package, repository->prefs(), repository->secretStore()));
    // The import wrote into storage beneath a container that was already running. The refresh
    // comes before the check reads rows and identity through that container.
    refreshAfterFullDataImport(*container);

    expectOnlyThePickedPictureIsTouched();
}

TEST_F(OutsidePathsTest, ASecondDevicesSnapshotShowsAndCopiesNothingOutside)
{
    QString snapshot;
    {
        auto peer = await(Database::open(away + QStringLiteral("/peer/morrowick.db")));
        writeDatabase(peer);
        // The merge takes a file path, so the peer's database is first written out as a separate
        // snapshot while it is still open.
        snapshot = away + QStringLiteral("/peer/snapshot.db");
        await(PlatformDbSnapshotAdapter().writeDatabaseSnapshot(peer, snapshot));
    }
    auto merger = await(container->readAsync(snapshotMergeServiceProvider));
    const MergeReport report = await(merger->mergeFromSnapshot(snapshot));
    // Stops here with the merge's own summary; otherwise a failed merge would surface later as a
    // wrong row count.
    ASSERT_FALSE(report.error) << report.summary().toStdString();

    expectOnlyThePickedPictureIsTouched();
}

TEST_F(OutsidePathsTest, APendingFileOutsideShowsOnlyItsName)
{
    // Drafts haven't been through an import or a merge, so this covers the display of a path
    // alone. The order matters: tile 0 is the outside file and tile 1 the picked one.
    container->get(draftAttachmentsProvider, kConv)
        ->publish({ { secret, QStringLiteral("secret.png") }, { mine, QStringLiteral("mine.png") } });
    ui::BottomSheet* host = AttachmentBrowserSheet::open(page, container.get(), kConv);
    auto* sheet = qobject_cast<AttachmentBrowserSheet*>(host->content());
    ASSERT_NE(sheet, nullptr);
    pumpEvents(20ms);
    ASSERT_EQ(sheet->tiles().size(), 2);
    EXPECT_EQ(pixelsOf(sheet->tiles().at(0)->grab().toImage(), kSecretColour), 0);
    // The limit is lower than for a bubble because a tile shows the picture much smaller.
    EXPECT_GT(pixelsOf(sheet->tiles().at(1)->grab().toImage(), kMineColour), 100);
    QWidget* tile = sheet->tiles().at(0);
    // Press and release at one point make a tap. Instead of opening the picture, the tile answers
    // with a toast saying that the original isn't on this machine and just its name is shown.
    mouse(tile, QEvent::MouseButtonPress, { 20, 20 });
    mouse(tile, QEvent::MouseButtonRelease, { 20, 20 });
    AppToast* toast = AppToast::current();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->message(), "附件原件不在本机，仅显示文件名");
}

} // namespace
