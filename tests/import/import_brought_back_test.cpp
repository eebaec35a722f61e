// An import into a conversation already stored writes only the messages it brings: the title,
// the pin and the members stay as the user left them, stamps and all; and what it brought is a
// write no deletion recorded before it, by any build, takes.

#include "base/clock.h"
#include "base/di/provider_container.h"
#include "core/app_database.h"
#include "core/database.h"
#include "data/deletion_log/killer_file.h"
#include "import/external_file_import.h"
#include "import/import_backup.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_home.h"
#include "support/zip_builder.h"
#include "sync/killer_replay_service.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// Named, not anonymous: the suite's files are compiled in batches of eight.
namespace import_brought_back_test {

// Time zero of the test in milliseconds. Offsets are added to it, so 20 seconds in is
// 1'700'000'020'000.
constexpr qint64 kStart = 1'700'000'000'000;

// One way into the import; the test runs once per route. conversationId has to equal the id inside
// both files, because the test looks the conversation up by it.
struct Route {
    const char* name;
    QString conversationId;
    QString fileName;
    // The file as first imported, and a later export of the same conversation with one more turn
    // and another title.
    QByteArray first;
    QByteArray later;
};

QByteArray zipOf(const char* json)
{
    return buildZip({ { QStringLiteral("conversations.json"), QByteArray(json) } });
}

// The JSON route gives its messages ids and the ZIP route does not. A repeated ZIP import
// therefore has to recognise known turns without an id from the file, or the final comparison of
// rows would fail.
const QList<Route>& routes()
{
    static const QList<Route> all {
        { "json", QStringLiteral("c-json"), QStringLiteral("chat.json"),
            R"({"id":"c-json","title":"导入标题","messages":[{"id":"m1","role":"user","content":"去哪儿？"},
                {"id":"m2","role":"assistant","content":"爬山。"}]})",
            R"({"id":"c-json","title":"别的标题","messages":[{"id":"m1","role":"user","content":"去哪儿？"},
                {"id":"m2","role":"assistant","content":"爬山。"},{"id":"m3","role":"assistant","content":"带伞。"}]})" },
        { "zip", QStringLiteral("s-zip"), QStringLiteral("export.zip"),
            zipOf(R"([{"id":"s-zip","title":"导入标题","messages":[{"role":"user","content":"去哪儿？"},
                {"role":"assistant","content":"爬山。"}]}])"),
            zipOf(R"([{"id":"s-zip","title":"别的标题","messages":[{"role":"user","content":"去哪儿？"},
                {"role":"assistant","content":"爬山。"},{"role":"assistant","content":"带伞。"}]}])") },
    };
    return all;
}

class ImportBroughtBackTest : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        // The manual clock is in place before the container exists, so nothing built from the
        // container can start on real time.
        Clock::setInstance(clock);
        container = std::make_unique<di::ProviderContainer>();
        // The step just has to exist and finish; no backup is made.
        container->overrideProvider(importBackupStepProvider, [](di::Ref) -> ImportBackupStep {
            return [](di::ProviderContainer*) -> QCoro::Task<void> { co_return; };
        });
    }
    void TearDown() override
    {
        // The container goes first, so what it holds is gone before the clock is taken away. The
        // clock instance is global and must not carry over into other tests of the same program.
        container.reset();
        Clock::setInstance(nullptr);
    }

    // Counts from kStart, not from the current setting, so calls do not add up: at(5) followed by
    // at(20) means 20 seconds.
    void at(qint64 seconds) { clock->setMs(kStart + seconds * 1000); }

    // Overwrites the route's file and imports it, as when a newer export takes the place of an
    // older one. A failed ASSERT leaves this helper but not the calling test, so later checks may
    // fail as a consequence.
    void import(const QByteArray& bytes)
    {
        const QString path = QDir(TestHomeListener::home()).filePath(GetParam().fileName);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closed before the import opens the path, so that no bytes are still waiting in the
        // buffer.
        file.close();
        const ExternalImportResult result = await(importExternalFile(container.get(), path));
        ASSERT_FALSE(result.failed) << result.message.toStdString();
    }

    std::shared_ptr<ConversationStore> conversations()
    {
        return await(container->readAsync(conversationStoreProvider));
    }
    std::shared_ptr<MessageStore> messages() { return await(container->readAsync(messageStoreProvider)); }

    // Throws because ASSERT cannot be used in a function that returns a value; gtest reports the
    // exception as a failure of the test.
    Conversation stored()
    {
        const std::optional<Conversation> found = await(conversations()->get(GetParam().conversationId));
        if (!found)
            throw std::runtime_error("conversation missing");
        return *found;
    }

    // Deleted messages get a suffix, so a turn that is stored but flagged as deleted does not pass
    // for a live one.
    QStringList contents()
    {
        QStringList shown;
        for (const ChatMessage& m : await(messages()->readAll(GetParam().conversationId, true)))
            shown << m.content() + (m.deleted() ? QStringLiteral("·已删") : QString());
        return shown;
    }

    // Flattens both tables into one text per row, with the name and value of each column, so that
    // a changed stamp shows up as well as a changed text. The fixed rowid order keeps two
    // snapshots comparable.
    QStringList rows()
    {
        auto db = await(container->readAsync(databaseProvider));
        QStringList all;
        for (const char* table : { "conversations", "chat_messages" }) {
            // The table name is pasted into the text because SQL parameters stand for values, not
            // for identifiers. Both names are literals from the list above.
            for (const SqlRow& row : await(db->rawQuery(
                     QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table))))) {
                QStringList fields;
                for (auto it = row.cbegin(); it != row.cend(); ++it)
                    fields << it.key() + QLatin1Char('=') + it->toString();
                all << fields.join(QLatin1Char(','));
            }
        }
        return all;
    }

    // Shared with the global Clock, so moving it through at() is seen by the code under test.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kStart);
    std::unique_ptr<di::ProviderContainer> container;
};

TEST_P(ImportBroughtBackTest, AnImportTakesNoFieldItLeftAndNoEarlierDeletionTakesWhatItBrought)
{
    const QString c = GetParam().conversationId;
    at(0);
    import(GetParam().first);
    at(5);
    // The user's edit, 5 seconds in, falls between the two imports. It sets title and pin but not
    // the members, whose stamp is compared below too.
    ASSERT_TRUE(await(conversations()->edit(c, [](const Conversation&) {
        return Conversation::Changes { .title = QStringLiteral("我的标题"), .pinned = true };
    })));
    const Conversation renamed = stored();

    at(20);
    import(GetParam().later);
    // The later file carries the title 别的标题 and no pin; neither may reach the stored conversation.
    const Conversation after = stored();
    EXPECT_EQ(after.title(), QStringLiteral("我的标题"));
    EXPECT_TRUE(after.pinned());
    EXPECT_EQ(after.titleEditedAt(), renamed.titleEditedAt());
    EXPECT_EQ(after.pinnedEditedAt(), renamed.pinnedEditedAt());
    EXPECT_EQ(after.membersEditedAt(), renamed.membersEditedAt());
    EXPECT_EQ(after.editedAt(), renamed.editedAt()) << "no stamp raised by the import";
    ASSERT_EQ(contents(), QStringList({ "去哪儿？", "爬山。", "带伞。" }));

    // Deletions an earlier build recorded between the two imports, without a record of what they
    // had seen, arriving now: the conversation the second import brought a turn into stays, and so
    // does the turn.
    at(30);
    // The id is looked up by content, because turns of the ZIP route have none in the file.
    QString brought;
    for (const ChatMessage& m : await(messages()->readAll(c)))
        if (m.content() == QStringLiteral("带伞。"))
            brought = m.id();
    KillerFile older;
    // 10 seconds in: after the user's edit at 5 and before the import at 20. As the import raised
    // no edit stamp on the conversation, the turn it brought is what has to keep the conversation
    // alive.
    const qint64 between = kStart + 10'000;
    // The first record aims at the new turn itself; the second aims at the whole conversation and
    // so names no message.
    older.merge(KillerFile({ KillerRecord(QStringLiteral("message"), c, brought, between),
        KillerRecord(QStringLiteral("conversation"), c, std::nullopt, between) }));
    KillerReplayService replay(conversations(), messages());
    const LocalIdentity me = await(container->readAsync(localIdentityProvider));
    await(replay.replay(&older, me.deviceId));
    EXPECT_EQ(contents(), QStringList({ "去哪儿？", "爬山。", "带伞。" }));
    EXPECT_EQ(stored().title(), QStringLiteral("我的标题"));

    // The same file again brings nothing: not one column of one row changes.
    const QStringList before = rows();
    // Time moves on first, so a column stamped anew with the current time would differ from the
    // snapshot.
    at(40);
    import(GetParam().later);
    EXPECT_EQ(rows(), before);
}

// The route's name becomes the end of the test name, as in .../json. gtest wants these names
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Routes, ImportBroughtBackTest, ::testing::ValuesIn(routes()),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

} // namespace import_brought_back_test
