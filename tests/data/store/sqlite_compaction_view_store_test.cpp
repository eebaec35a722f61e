/*
 * Runs the compaction view store on a real database file in the test home and checks that a
 * conversation has one view at a time. Views go in through save and come back through get, while a
 * spy on viewChanged counts what the store announces. Undoing writes an empty view into the row
 * instead of removing it. A row planted by raw SQL shows that undecodable data reads as no view
 * and does not block the next save.
 */
#include "data/store/sqlite_compaction_view_store.h"
#include "support/qt_helpers.h"
#include "support/qt_printers.h"
#include "support/test_home.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TEST(CompactionViewStoreTest, KeepsOneViewPerConversationAndUndoesWithAnEmptyOne)
{
    auto db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("views.db"))));
    auto store = await(SqliteCompactionViewStore::open(db));
    const QString conv = QStringLiteral("conv-1");
    EXPECT_FALSE(await(store->get(conv)).has_value());

    QSignalSpy changed(store.get(), &CompactionViewStore::viewChanged);
    const CompactionView first = CompactionView::create(conv, QStringLiteral("dev"),
        { { QStringLiteral("m3"), QStringLiteral("short") } }, { QStringLiteral("m1") },
        CompressionLevel::light, QStringLiteral("first"));
    const CompactionView second = CompactionView::create(conv, QStringLiteral("dev"), {},
        { QStringLiteral("m1"), QStringLiteral("m2") }, CompressionLevel::heavy, QStringLiteral("second"));
    await(store->save(first));
    await(store->save(second));

    const std::optional<CompactionView> read = await(store->get(conv));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->viewId(), second.viewId());
    EXPECT_EQ(read->foldedIds(), second.foldedIds());
    EXPECT_EQ(read->summary(), QStringLiteral("second"));
    // Counted in the table itself, because get would still return one view if the row of the first
    // save had been left behind.
    EXPECT_EQ(await(db->query(QStringLiteral("compaction_views"))).size(), 1);

    // Undone: an empty view in its place, a new one stamped past the one it undoes, so that a
    // merge elsewhere takes the undo over the view it still holds.
    await(store->clearView(conv, QStringLiteral("dev")));
    const std::optional<CompactionView> undone = await(store->get(conv));
    ASSERT_TRUE(undone.has_value());
    EXPECT_TRUE(undone->isEmpty());
    EXPECT_NE(undone->viewId(), second.viewId());
    EXPECT_GT(undone->updatedAt(), read->updatedAt());
    EXPECT_EQ(undone->deviceId(), QStringLiteral("dev"));
    // Undoing in a conversation without a view is still announced.
    await(store->clearView(QStringLiteral("conv-none"), QStringLiteral("dev")));
    // Two saves and two undos announce once each, which makes four; index 3 is the undo in the
    // conversation that had no view.
    ASSERT_EQ(changed.size(), 4);
    EXPECT_EQ(changed.at(3).first().toString(), QStringLiteral("conv-none"));

    store->dispose();
    // A save after dispose still completes, but nothing is announced, so the count stays at four.
    await(store->save(first));
    EXPECT_EQ(changed.size(), 4);
}

TEST(CompactionViewStoreTest, AnUnreadableViewReadsAsNoneAndIsReplacedByTheNext)
{
    auto db = await(Database::open(QDir(TestHomeListener::home()).filePath(QStringLiteral("views.db"))));
    auto store = await(SqliteCompactionViewStore::open(db));
    await(
        db->execute(QStringLiteral("INSERT INTO compaction_views (conversation_id, view_id, level, summary, "
                                   "folded_ids, excerpts, created_at, updated_at, device_id) "
                                   "VALUES ('conv-1', 'v', 1, 's', 'not json', '{}', 1, 1, 'd')")));
    // The folded ids are not JSON, and get answers with no value instead of failing the await.
    EXPECT_FALSE(await(store->get(QStringLiteral("conv-1"))).has_value());
    const CompactionView next = CompactionView::create(QStringLiteral("conv-1"), QStringLiteral("dev"), {},
        { QStringLiteral("m1") }, CompressionLevel::light, QStringLiteral("next"));
    await(store->save(next));
    EXPECT_EQ(await(store->get(QStringLiteral("conv-1")))->summary(), QStringLiteral("next"));
}

} // namespace
