/*
 * Checks how a remote listing is grouped into folders and how its selection behaves, using plain
 * state with no server or widget. Listings are built from bare keys, then the toggle, range and
 * select-all calls are driven directly. Selection is held by key while groups and ranges work in
 * listing positions, so the checks translate between the two.
 */
#include "features/sync/ui/cos_remote_listing.h"

#include <gtest/gtest.h>

namespace {

// Only the key is filled in, so no expectation here can rest on an object's other fields.
CosObject object(const QString& key)
{
    CosObject o;
    o.key = key;
    return o;
}

// Ten objects "k0".."k9" under one folder, newest first.
CosRemoteListing tenObjects()
{
    CosRemoteListing state;
    QList<CosObject> objects;
    // Position i holds key k<i>, which lets the range cases below be read as row numbers.
    for (int i = 0; i < 10; ++i)
        objects << object(QStringLiteral("morrowick/backups/PC/k%1.db").arg(i));
    state.replaceListing(objects);
    return state;
}

// Walks the listing, not the selection: the result ascends whatever the order of selecting, and a
// selected key that is no longer listed is left out.
QList<int> selectedPositions(const CosRemoteListing& state)
{
    QList<int> out;
    for (int i = 0; i < state.listing.size(); ++i)
        if (state.isSelected(state.listing[i].key))
            out << i;
    return out;
}

TEST(CosRemoteListingTest, FoldersFollowTheKeyBetweenItsFirstAndLastPart)
{
    struct Case {
        QString key;
        QString folder;
    };
    // Two parts or fewer leave nothing in between and give the fallback label, while the doubled
    // slash yields an empty middle part and so an empty folder name.
    const Case cases[] = {
        { QStringLiteral("morrowick/snapshots/snapshot.db"), QStringLiteral("snapshots") },
        { QStringLiteral("morrowick/killer/killer.json"), QStringLiteral("killer") },
        { QStringLiteral("morrowick/backups/Office_PC/a.db"), QStringLiteral("backups/Office_PC") },
        { QStringLiteral("morrowick/odd.db"), QStringLiteral("其他") },
        { QStringLiteral("plain"), QStringLiteral("其他") },
        { QStringLiteral("morrowick//x.db"), QString() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CosRemoteListing::_folderPathOf(c.key), c.folder) << c.key.toStdString();
}

TEST(CosRemoteListingTest, FoldersComeInRankThenTextOrderWithListingOrderInside)
{
    CosRemoteListing state;
    state.replaceListing({ object(QStringLiteral("morrowick/backups/PC/new.db")),
        object(QStringLiteral("morrowick/odd.db")), object(QStringLiteral("morrowick/backups/Laptop/a.db")),
        object(QStringLiteral("morrowick/killer/killer.json")),
        object(QStringLiteral("morrowick/backups/PC/old.db")),
        object(QStringLiteral("morrowick/snapshots/snapshot.db")),
        object(QStringLiteral("morrowick/aaa/x.db")) });
    QStringList folders;
    QList<QList<int>> positions;
    for (const auto& [folder, indices] : state._groupedRemoteIndices()) {
        folders << folder;
        positions << indices;
    }
    // "aaa" sorts before "backups" as text yet comes after it, so rank decides first; text order
    // then puts Laptop ahead of PC.
    EXPECT_EQ(folders,
        QStringList({ QStringLiteral("snapshots"), QStringLiteral("killer"), QStringLiteral("backups/Laptop"),
            QStringLiteral("backups/PC"), QStringLiteral("aaa"), QStringLiteral("其他") }));
    EXPECT_EQ(positions, QList<QList<int>>({ { 5 }, { 3 }, { 2 }, { 0, 4 }, { 6 }, { 1 } }));
}

TEST(CosRemoteListingTest, RangesRunOverListingPositionsFromTheEarliestSelected)
{
    struct Case {
        const char* name;
        QList<int> selected;
        int target;
        QList<int> expected;
    };
    // With 2 and 7 selected the range starts at 2: target 4 adds 3 and 4, and 7 stays selected.
    // Target 10 is one past the last row and changes nothing.
    const Case cases[] = {
        { "below an inner row", { 2, 7 }, 4, { 2, 3, 4, 7 } },
        { "to the first row", { 2, 7 }, 0, { 0, 1, 2, 7 } },
        { "past the last selected", { 2 }, 5, { 2, 3, 4, 5 } },
        { "nothing selected", {}, 4, {} },
        { "outside the listing", { 2 }, 10, { 2 } },
    };
    for (const Case& c : cases) {
        CosRemoteListing state = tenObjects();
        for (int p : c.selected)
            state._toggleRemote(p);
        state._rangeSelectTo(c.target);
        EXPECT_EQ(selectedPositions(state), c.expected) << c.name;
    }
}

TEST(CosRemoteListingTest, ARangeNeedsASelectedKeyThatIsStillListed)
{
    CosRemoteListing state = tenObjects();
    state.select(QStringLiteral("morrowick/backups/PC/gone.db"));
    state._rangeSelectTo(3);
    EXPECT_TRUE(selectedPositions(state).isEmpty());
    // The unlisted key stays selected although it cannot anchor a range.
    EXPECT_EQ(state.selection().size(), 1);
}

TEST(CosRemoteListingTest, SelectionKeepsItsOrderAndEndsWithARefresh)
{
    CosRemoteListing state = tenObjects();
    state._toggleRemote(5);
    state._toggleRemote(1);
    // The second toggle takes 5 out again, leaving k1 and k3.
    state._toggleRemote(5);
    state._toggleRemote(3);
    EXPECT_EQ(state.selection(),
        QStringList(
            { QStringLiteral("morrowick/backups/PC/k1.db"), QStringLiteral("morrowick/backups/PC/k3.db") }));
    EXPECT_TRUE(state._remoteMulti());
    state.collapsedFolders.insert(QStringLiteral("backups/PC"));
    state.selectAll();
    EXPECT_EQ(state.selection().size(), 10) << "collapsed folders are selected too";
    // The same ten keys are listed again, so the multi-selection ends because of the refresh
    // itself, not because keys vanished.
    state.replaceListing(tenObjects().listing);
    EXPECT_FALSE(state._remoteMulti());
    EXPECT_TRUE(state.collapsedFolders.contains(QStringLiteral("backups/PC")));
}

} // namespace
