/*
 * Keeps the listing and the selection and works out folders and ranges from them, without any
 * widgets. The selection lives in a list for its order and a set for quick lookup, and the methods
 * that change it update both together.
 */
#include "features/sync/ui/cos_remote_listing.h"

#include <QMap>

#include <algorithm>

namespace {

// A lower rank sorts first. Only the start of the text is tested, so "snapshots/a" ranks 0 as
// "snapshots" does.
int rankOf(const QString& folder)
{
    if (folder.startsWith(QLatin1String("snapshots")))
        return 0;
    if (folder.startsWith(QLatin1String("killer")))
        return 1;
    if (folder.startsWith(QLatin1String("backups")))
        return 2;
    return 3;
}

} // namespace

QString CosRemoteListing::_folderPathOf(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('/'));
    if (parts.size() < 3)
        return QStringLiteral("其他");
    // "a/snapshots/dev/x" has four parts; the middle two give "snapshots/dev".
    return parts.mid(1, parts.size() - 2).join(QLatin1Char('/'));
}

QList<std::pair<QString, QList<int>>> CosRemoteListing::_groupedRemoteIndices() const
{
    QList<std::pair<QString, QList<int>>> groups;
    // Maps a folder to its index in groups, which holds only until the sort below moves them.
    QMap<QString, qsizetype> where;
    for (int i = 0; i < listing.size(); ++i) {
        const QString folder = _folderPathOf(listing[i].key);
        auto found = where.constFind(folder);
        if (found == where.constEnd()) {
            where.insert(folder, groups.size());
            groups.append({ folder, { i } });
        } else {
            groups[*found].second.append(i);
        }
    }
    // QString compares UTF-16 code units, as the order asks.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        const int ra = rankOf(a.first);
        const int rb = rankOf(b.first);
        return ra != rb ? ra < rb : a.first < b.first;
    });
    return groups;
}

void CosRemoteListing::_toggleRemote(int position)
{
    if (position < 0 || position >= listing.size())
        return;
    const QString& key = listing[position].key;
    if (selected_.remove(key))
        selection_.removeOne(key);
    else
        select(key);
}

void CosRemoteListing::_rangeSelectTo(int target)
{
    if (selection_.isEmpty() || target < 0 || target >= listing.size())
        return;
    // The anchor is the lowest selected position, not the one picked first. With 2 and 5 selected,
    // target 7 selects 2 to 7 and target 0 selects 0 to 2.
    int anchor = -1;
    for (int i = 0; i < listing.size(); ++i)
        if (selected_.contains(listing[i].key)) {
            anchor = i;
            break;
        }
    // Only keys that are no longer listed are selected: there is nothing to start from.
    if (anchor < 0)
        return;
    const int from = std::min(anchor, target);
    const int to = std::max(anchor, target);
    for (int i = from; i <= to; ++i)
        select(listing[i].key);
}

void CosRemoteListing::selectAll()
{
    for (const CosObject& object : std::as_const(listing))
        select(object.key);
}

void CosRemoteListing::select(const QString& key)
{
    // A key entered twice in the list would survive the removeOne() of a later toggle.
    if (selected_.contains(key))
        return;
    selected_.insert(key);
    selection_.append(key);
}

void CosRemoteListing::replaceListing(QList<CosObject> objects)
{
    listing = std::move(objects);
    loaded = true;
    _clearRemoteSelection();
}

void CosRemoteListing::_clearRemoteSelection()
{
    selection_.clear();
    selected_.clear();
}
