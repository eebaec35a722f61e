#pragma once

#include "sync/cos_object.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

// What the cloud-sync panel knows of the bucket: the last listing (newest first; a position is
// an index into it), whether a refresh has ended yet, the folders the user folded, and the keys
// selected for deletion in the order they were picked.
class CosRemoteListing {
public:
    QList<CosObject> listing;
    bool loaded = false;
    QSet<QString> collapsedFolders;

    const QStringList& selection() const { return selection_; }
    bool isSelected(const QString& key) const { return selected_.contains(key); }

    // The folder of a key: the parts between the first and the last "/", or "其他" for a key
    // with fewer than two slashes.
    static QString _folderPathOf(const QString& key);
    // Folders in their order (snapshots, killer, backups, then the rest, each by text), each
    // with the positions of its objects in listing order.
    QList<std::pair<QString, QList<int>>> _groupedRemoteIndices() const;

    // Multi-select mode: on while anything is selected.
    bool _remoteMulti() const { return !selection_.isEmpty(); }
    void _toggleRemote(int position);
    // Adds every position between the earliest selected one and `target`, both included.
    void _rangeSelectTo(int target);
    void _clearRemoteSelection();
    void selectAll();
    void select(const QString& key);

    // A successful refresh: the new listing, with the selection emptied.
    void replaceListing(QList<CosObject> objects);

private:
    QStringList selection_;
    // The same keys, for lookups in listings of thousands.
    QSet<QString> selected_;
};
